// The receiving side in whole runs: names announced by the far end and where they land, the
// existing-file test with and without "/V", and the end of a batch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program_pair.h"

namespace kelvor {
namespace {

using test::ProgramPair;
using Lines = std::vector<std::string>;

// A far end that announces one name, lets the receiver give up on the file that never comes,
// and then ends the batch.
void AnnounceThenEnd(sim::PeerPort& peer, const std::string& name) {
  peer.Open(2400);
  peer.Wait(100);
  peer.Send("\t\t\t" + name + "\r");
  peer.ReceiveUntilQuiet(5000);
  peer.Send("\t\t\t\x04");
  peer.Wait(100);
}

Lines BatchReport() {
  return {"", "Kelvor Multi-File Receive Session Beginning.", "Communications Port: 1",
          "Baud Rate: 2400"};
}

struct AnnouncedCase {
  const char* raw;
  const char* created;  // relative to the temporary directory; "" when nothing is created
  bool filename_line;   // the shaped name is shown
};

// The receiver runs two directories down, so that a name that climbed would land in sight.
TEST(ReceivingSide, AnnouncedNamesLandInTheStartDirectory) {
  const AnnouncedCase cases[] = {
      {"foo.txt,s", "in/dl/FOO.TXT", true},
      {"MY FILE.DOC,s", "in/dl/MY_FILE.DOC", true},
      {"A.C,p", "in/dl/A.C,P", true},
      {"README,p", "in/dl/README,P", false},
      {"LONGFILENAME.ZIP,p", "in/dl/LONGFILENAME.ZIP,P", false},
      {".PROFILE,p", "in/dl/.PRO", true},
      {"..\\..\\EVIL.TXT,s", "in/dl/EVIL.TXT", true},
      {"../../evil.txt,s", "in/dl/EVIL.TXT", true},
      {"..\\IN\\ESCAPE,p", "in/dl/ESCAPE,P", false},
      {"/tmp/ABS,p", "in/dl/ABS,P", false},
      {"\\TMP\\ABS.TXT,s", "in/dl/ABS.TXT", true},
      {"C:\\AUTOEXEC.BAT,p", "in/dl/AUTOEXEC.BAT", true},
      {"D:..\\UP.TXT,s", "in/dl/UP.TXT", true},
  };
  for (const AnnouncedCase& c : cases) {
    SCOPED_TRACE(c.raw);
    ProgramPair pair;
    pair.A().StartIn = "in/dl";
    const std::string start = pair.A().DosStartDirectory();
    pair.RunAgainstPeer("/R /M /B2400", [&](sim::PeerPort& peer) { AnnounceThenEnd(peer, c.raw); });

    EXPECT_EQ(pair.A().Files(), Lines{c.created});
    Lines expected = BatchReport();
    if (c.filename_line) {
      const std::string created = c.created;
      test::Append(expected,
                   {"", "Filename: " + start + "\\" + created.substr(created.rfind('/') + 1)});
    }
    test::Append(expected, BatchReport());
    test::Append(expected,
                 {"", "End of transmission.", "", "", test::kCompleteLine, "Exit Code: 0", ""});
    EXPECT_EQ(pair.A().ScreenAfterBanner(), expected);
    EXPECT_EQ(pair.A().Status, 0);
  }
}

// Nothing is left of these names once their way out is taken away: they are refused like a file
// that cannot be created, and the batch ends there.
TEST(ReceivingSide, AnnouncedNamesWithNothingLeftAreRefused) {
  const char* cases[] = {"..", "..\\..", "C:", "SUB\\", "D:."};
  for (const char* raw : cases) {
    SCOPED_TRACE(raw);
    ProgramPair pair;
    pair.A().StartIn = "in/dl";
    pair.RunAgainstPeer("/R /M /B2400", [&](sim::PeerPort& peer) { AnnounceThenEnd(peer, raw); });

    EXPECT_EQ(pair.A().Files(), Lines{});
    Lines expected = BatchReport();
    test::Append(expected, {"Unable to Create File.", "", test::kAbortedLine, "Exit Code: 1", ""});
    EXPECT_EQ(pair.A().ScreenAfterBanner(), expected);
    EXPECT_EQ(pair.A().Status, 1);
  }
}

// The announced file never comes, yet the batch ends well: the outcome is the end marker's.
TEST(ReceivingSide, BatchEndedByTheMarkerAfterAFailedFileEndsWithStatusZero) {
  ProgramPair pair;
  pair.RunAgainstPeer("/R /M /B2400",
                      [](sim::PeerPort& peer) { AnnounceThenEnd(peer, "PART.ZIP,p"); });
  EXPECT_EQ(pair.A().Status, 0);
  EXPECT_EQ(pair.A().Files(), Lines{"PART.ZIP"});
  EXPECT_EQ(pair.A().Directory.ReadFile("PART.ZIP"), "") << "a new file keeps what arrived";
  const Lines screen = pair.A().ScreenAfterBanner();
  EXPECT_EQ(Lines(screen.end() - 7, screen.end()),
            (Lines{"", "End of transmission.", "", "", test::kCompleteLine, "Exit Code: 0", ""}));
}

TEST(ReceivingSide, ExistingFileWithoutOverwriteIsSkipped) {
  ProgramPair pair;
  pair.A().Directory.WriteFile("old.txt", "keep me");
  pair.Run("/R /C /B2400 OLD.TXT", std::nullopt);

  EXPECT_EQ(pair.A().ScreenAfterBanner(),
            (Lines{"", "Kelvor Receive Session Beginning.", "Carrier Detect Off.",
                   "Communications Port: 1", "Baud Rate: 2400", "Filename: OLD.TXT", "", "",
                   "File Already Exists -- Skipping", "", test::kAbortedLine, "Exit Code: 1", ""}));
  EXPECT_EQ(pair.A().Status, 1);
  EXPECT_EQ(pair.A().Directory.ReadFile("old.txt"), "keep me");
  EXPECT_EQ(pair.A().Files(), Lines{"old.txt"});
}

TEST(ReceivingSide, ExistingFileInABatchIsSkippedAndTheNextSessionFollows) {
  ProgramPair pair;
  pair.A().Directory.WriteFile("FOO.TXT", "keep me");
  pair.RunAgainstPeer("/R /M /B2400",
                      [](sim::PeerPort& peer) { AnnounceThenEnd(peer, "FOO.TXT,s"); });

  const std::string start = pair.A().DosStartDirectory();
  Lines expected = BatchReport();
  test::Append(expected,
               {"", "Filename: " + start + "\\FOO.TXT", "", "File Already Exists -- Skipping", ""});
  test::Append(expected, BatchReport());
  test::Append(expected,
               {"", "End of transmission.", "", "", test::kCompleteLine, "Exit Code: 0", ""});
  EXPECT_EQ(pair.A().ScreenAfterBanner(), expected);
  EXPECT_EQ(pair.A().Directory.ReadFile("FOO.TXT"), "keep me");
}

TEST(ReceivingSide, OverwriteReplacesTheFileWhenTheTransferCompletes) {
  ProgramPair pair;
  pair.A().Directory.WriteFile("NEW.DAT", test::TestData(3000, 1));
  pair.B().Directory.WriteFile("old.dat", "old content");
  pair.B().Directory.WriteFile("KELVOR00.$$$", "not ours");
  pair.Run("/S /B9600 NEW.DAT", "/R /V /B9600 OLD.DAT");

  EXPECT_EQ(pair.B().Status, 0);
  EXPECT_EQ(pair.B().Directory.ReadFile("old.dat"), test::TestData(3000, 1));
  EXPECT_EQ(pair.B().Directory.ReadFile("KELVOR00.$$$"), "not ours");
  EXPECT_EQ(pair.B().Files(), (Lines{"KELVOR00.$$$", "old.dat"}));
  const Lines screen = pair.B().ScreenAfterBanner();
  EXPECT_EQ(Lines(screen.begin() + 4, screen.begin() + 9),
            (Lines{"Filename: OLD.DAT", "", "", "File Already Exists -- Overwriting", ""}));
}

// The carrier goes while the file is on its way: a new file keeps what arrived, an old one that
// "/V" would have replaced stays as it was.
TEST(ReceivingSide, InterruptedTransferKeepsTheOldFileButLeavesANewOnesData) {
  const struct {
    const char* name;
    const char* arguments;
    bool existed;
  } cases[] = {
      {"replacing with /V", "/R /V /B9600 TARGET.DAT", true},
      {"a new file", "/R /B9600 TARGET.DAT", false},
  };
  const std::string data = test::TestData(20000, 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::CableOptions cable;
    cable.CarrierCuts.push_back({.FromNanoseconds = sim::Milliseconds(12000)});
    ProgramPair pair(cable);
    pair.A().Directory.WriteFile("SOURCE.DAT", data);
    if (c.existed) pair.B().Directory.WriteFile("TARGET.DAT", "the old file");
    pair.Run("/S /B9600 SOURCE.DAT", c.arguments);

    EXPECT_EQ(pair.A().Status, 1);
    EXPECT_EQ(pair.B().Status, 1);
    EXPECT_EQ(pair.B().Files(), Lines{"TARGET.DAT"});
    const std::string kept = pair.B().Directory.ReadFile("TARGET.DAT");
    if (c.existed) {
      EXPECT_EQ(kept, "the old file");
    } else {
      EXPECT_GT(kept.size(), 0u);
      EXPECT_LT(kept.size(), data.size());
      EXPECT_EQ(kept, data.substr(0, kept.size()));
    }
  }
}

TEST(ReceivingSide, SingleReceiveWithoutANameCreatesNothing) {
  ProgramPair pair;
  pair.Run("/R /C /B2400", std::nullopt);
  EXPECT_EQ(pair.A().ScreenAfterBanner(),
            (Lines{"", "Kelvor Receive Session Beginning.", "Carrier Detect Off.",
                   "Communications Port: 1", "Baud Rate: 2400", "Filename: ", "",
                   "Unable to Create File.", "", test::kAbortedLine, "Exit Code: 1", ""}));
  EXPECT_EQ(pair.A().Status, 1);
  EXPECT_EQ(pair.A().Files(), Lines{});
}

TEST(ReceivingSide, FileThatCannotBeCreatedEndsTheBatch) {
  ProgramPair pair;
  pair.A().Directory.MakeDirectory("FOO.TXT");
  pair.RunAgainstPeer("/R /M /B2400",
                      [](sim::PeerPort& peer) { AnnounceThenEnd(peer, "FOO.TXT,s"); });
  const std::string start = pair.A().DosStartDirectory();
  Lines expected = BatchReport();
  test::Append(expected, {"", "Filename: " + start + "\\FOO.TXT", "Unable to Create File.", "",
                          test::kAbortedLine, "Exit Code: 1", ""});
  EXPECT_EQ(pair.A().ScreenAfterBanner(), expected);
  EXPECT_EQ(pair.A().Status, 1);
}

}  // namespace
}  // namespace kelvor
