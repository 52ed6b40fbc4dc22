// Whole runs on the FOSSIL back end in simulation: single and batch transfers with the sender,
// the receiver or both going through the resident driver, the rate a run takes when none is
// given, and the runs whose driver is missing or too old.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/program_pair.h"

namespace kelvor {
namespace {

using test::ProgramPair;

struct FileSpec {
  const char* Name;
  int Size;
};

// Machines with the resident driver loaded where the run asks for the FOSSIL back end.
ProgramPair PairWithFossil(bool sender_fossil, bool receiver_fossil) {
  sim::SimulationOptions setup;
  if (sender_fossil) setup.MachineA.Fossil = FossilDriverOptions{};
  if (receiver_fossil) setup.MachineB.Fossil = FossilDriverOptions{};
  return ProgramPair({}, setup);
}

TEST(FossilTransfer, FilesArriveByteForByteWhicheverEndUsesTheDriver) {
  const std::vector<FileSpec> single{{"REPORT.TXT", 3000}};
  const std::vector<FileSpec> batch{{"ONE.BIN", 2000}, {"EMPTY.DAT", 0}, {"THREE.BIN", 1300}};
  const struct {
    const char* Name;
    bool SenderFossil;
    bool ReceiverFossil;
    bool Batch;
  } cases[] = {
      {"single, sender on the driver", true, false, false},
      {"single, receiver on the driver", false, true, false},
      {"single, both on the driver", true, true, false},
      {"batch, sender on the driver", true, false, true},
      {"batch, receiver on the driver", false, true, true},
      {"batch, both on the driver", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ProgramPair pair = PairWithFossil(c.SenderFossil, c.ReceiverFossil);
    pair.A().Environment.UseFossil = c.SenderFossil;
    pair.B().Environment.UseFossil = c.ReceiverFossil;
    const std::vector<FileSpec>& files = c.Batch ? batch : single;
    std::string names;
    std::vector<std::string> expected_files;
    for (size_t i = 0; i < files.size(); ++i) {
      pair.A().Directory.WriteFile(files[i].Name, test::TestData(files[i].Size, int(i)));
      names += std::string(" ") + files[i].Name;
      expected_files.push_back(files[i].Name);
    }
    std::sort(expected_files.begin(), expected_files.end());
    if (c.Batch) {
      pair.Run("/S /M /B2400" + names, "/R /M /B2400");
    } else {
      pair.Run("/S /B2400" + names, "/R /B2400" + names);
    }

    EXPECT_EQ(pair.A().Status, 0);
    EXPECT_EQ(pair.B().Status, 0);
    EXPECT_EQ(pair.B().Files(), expected_files);
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(pair.B().Directory.ReadFile(files[i].Name), test::TestData(files[i].Size, int(i)))
          << files[i].Name;
    }
    // Every byte either end sent left at the rate that end asked for.
    for (const sim::WireEntry& entry : pair.Simulation().Log().Entries()) {
      ASSERT_EQ(entry.Settings, (LineSettings{48, 0x03}));
    }
  }
}

// The driver programs 19200 bit/s for every rate it has no code for: two ends on the driver at
// 38400 still meet, at 19200.
TEST(FossilTransfer, RatesAboveTheDriversCodesRunAt19200) {
  ProgramPair pair = PairWithFossil(true, true);
  pair.A().Environment.UseFossil = true;
  pair.B().Environment.UseFossil = true;
  pair.A().Directory.WriteFile("FAST.BIN", test::TestData(1000, 7));
  pair.Run("/S /B38400 FAST.BIN", "/R /B38400 FAST.BIN");
  EXPECT_EQ(pair.A().Status, 0);
  EXPECT_EQ(pair.B().Status, 0);
  EXPECT_EQ(pair.B().Directory.ReadFile("FAST.BIN"), test::TestData(1000, 7));
  ASSERT_FALSE(pair.Simulation().Log().Entries().empty());
  for (const sim::WireEntry& entry : pair.Simulation().Log().Entries()) {
    ASSERT_EQ(entry.Settings, (LineSettings{6, 0x03}));
  }
}

// No rate given: the FOSSIL back end's rate is 1200, whatever the UART was left at.
TEST(FossilTransfer, WithoutARateTheRunReportsAndUses1200) {
  ProgramPair pair = PairWithFossil(true, true);
  pair.A().Environment.UseFossil = true;
  pair.B().Environment.UseFossil = true;
  pair.A().Directory.WriteFile("A.TXT", "to and fro");
  pair.Run("/S A.TXT", "/R A.TXT");
  for (const test::ProgramSide* side : {&pair.A(), &pair.B()}) {
    const std::vector<std::string> screen = side->ScreenAfterBanner();
    ASSERT_GE(screen.size(), 4u);
    EXPECT_EQ(screen[3], "Baud Rate: 1200");
    EXPECT_EQ(side->Status, 0);
  }
  EXPECT_EQ(pair.B().Directory.ReadFile("A.TXT"), "to and fro");
  ASSERT_FALSE(pair.Simulation().Log().Entries().empty());
  for (const sim::WireEntry& entry : pair.Simulation().Log().Entries()) {
    ASSERT_EQ(entry.Settings, (LineSettings{96, 0x03}));
  }
}

TEST(FossilTransfer, ARunWhoseDriverFailsCannotOpenThePort) {
  const struct {
    const char* Name;
    std::optional<FossilDriverOptions> Driver;
    const char* Message;
  } cases[] = {
      {"no driver", std::nullopt, "ERROR! Fossil driver not installed."},
      {"a driver older than function 1Bh", FossilDriverOptions{.HighestFunction = 0x1A},
       "ERROR! This fossil driver is not supported."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    sim::SimulationOptions setup;
    setup.MachineA.Fossil = c.Driver;
    ProgramPair pair({}, setup);
    pair.A().Environment.UseFossil = true;
    pair.A().Directory.WriteFile("A.TXT", "never sent");
    pair.Run("/S A.TXT", std::nullopt);
    EXPECT_EQ(pair.A().ScreenAfterBanner(),
              (std::vector<std::string>{"", "Kelvor Send Session Beginning.",
                                        "Communications Port: 1", "Baud Rate: 1200",
                                        "Block Size: 255", c.Message, "", "", "Error Opening Port.",
                                        "", test::kAbortedLine, "Exit Code: 1", ""}));
    EXPECT_EQ(pair.A().Status, 1);
    // The driver that answered was told to let the port go again.
    if (FossilDriver* driver = pair.Simulation().A().ResidentFossil()) {
      EXPECT_FALSE(driver->Initialised(0));
    }
  }
}

}  // namespace
}  // namespace kelvor
