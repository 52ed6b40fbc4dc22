// The Opus activity log in whole runs: emptied at the start of every Opus run, one line per
// completed file in each direction, left alone outside Opus mode, and a write failure that ends
// the run.
#include "session/activity_log.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/file_error.h"
#include "platform/forwarding_dos.h"
#include "support/program_pair.h"

namespace kelvor {
namespace {

using test::ProgramPair;
using Lines = std::vector<std::string>;

// DOS services whose log cannot be appended to, as on a full disk.
class FullDiskForTheLog : public ForwardingDos {
 public:
  using ForwardingDos::ForwardingDos;

  void AppendTextLine(std::string_view name, std::string_view) override {
    throw FileError(std::string(name) + ": disk full");
  }
};

TEST(ActivityLog, OpusRunThatSendsNothingLeavesAnEmptyLog) {
  ProgramPair pair;
  pair.A().Directory.WriteFile("KELVOR.CTL", "SEND A.TXT\r\nBAUD 2400\r\n");
  pair.A().Directory.WriteFile("A.TXT", "a");
  pair.A().Directory.WriteFile("KELVOR.LOG", "Sent OLD.TXT,s 1\r\n");
  pair.Run("/O", std::nullopt);  // nobody at the other end: no carrier

  EXPECT_EQ(pair.A().Status, 1);
  EXPECT_EQ(pair.A().Directory.ReadFile("KELVOR.LOG"), "");
}

// Both ends in Opus mode, each with the log of an earlier run: the logs then hold this run's
// lines only, one per completed file, and none for a name that matched nothing.
TEST(ActivityLog, OneLinePerCompletedFileInEachDirection) {
  ProgramPair pair;
  pair.A().Directory.WriteFile("KELVOR.CTL",
                               "BAUD 9600\r\nSEND readme.txt\r\nSEND NONE.X\r\nSEND GAME.EXE\r\n");
  pair.A().Directory.WriteFile("README.TXT", test::TestData(1234, 1));
  pair.A().Directory.WriteFile("GAME.EXE", test::TestData(5120, 2));
  pair.A().Directory.WriteFile("KELVOR.LOG", "Sent OLD.TXT,s 1\r\n");
  pair.B().Directory.WriteFile("KELVOR.CTL", "BAUD 9600\r\nGET ANY\r\n");
  pair.B().Directory.WriteFile("KELVOR.LOG", "Got OLD.TXT 1\r\n");
  pair.Run("/O /M", "/O /M");

  EXPECT_EQ(pair.A().Status, 0);
  EXPECT_EQ(pair.B().Status, 0);
  EXPECT_EQ(pair.A().Directory.ReadFile("KELVOR.LOG"),
            "Sent README.TXT,s 1234\r\nSent GAME.EXE,p 5120\r\n");
  const std::string start = pair.B().DosStartDirectory();
  EXPECT_EQ(pair.B().Directory.ReadFile("KELVOR.LOG"),
            "Got " + start + "\\README.TXT 1234\r\n" + "Got " + start + "\\GAME.EXE 5120\r\n");
}

TEST(ActivityLog, SingleReceiveLogsTheNameAsGiven) {
  ProgramPair pair;
  pair.A().Directory.WriteFile("OUT.ZIP", test::TestData(777, 3));
  pair.B().Directory.WriteFile("KELVOR.CTL", "GET new.zip\r\nBAUD 9600\r\n");
  pair.Run("/S /B9600 OUT.ZIP", "/O");

  EXPECT_EQ(pair.B().Status, 0);
  EXPECT_EQ(pair.B().Directory.ReadFile("KELVOR.LOG"), "Got NEW.ZIP 777\r\n");
  EXPECT_EQ(pair.B().Directory.ReadFile("NEW.ZIP"), test::TestData(777, 3));
}

TEST(ActivityLog, RunsWithoutOpusModeLeaveTheLogAlone) {
  ProgramPair pair;
  pair.A().Directory.WriteFile("OUT.ZIP", test::TestData(100, 4));
  pair.A().Directory.WriteFile("KELVOR.LOG", "earlier run\r\n");
  pair.B().Directory.WriteFile("KELVOR.LOG", "earlier run\r\n");
  pair.Run("/S /B9600 OUT.ZIP", "/R /B9600 IN.ZIP");

  EXPECT_EQ(pair.A().Status, 0);
  EXPECT_EQ(pair.B().Status, 0);
  EXPECT_EQ(pair.A().Directory.ReadFile("KELVOR.LOG"), "earlier run\r\n");
  EXPECT_EQ(pair.B().Directory.ReadFile("KELVOR.LOG"), "earlier run\r\n");
}

TEST(ActivityLog, LogThatCannotBeWrittenEndsTheRunWithStatusTwo) {
  ProgramPair pair;
  pair.A().Directory.WriteFile("KELVOR.CTL", "SEND OUT.ZIP\r\nBAUD 9600\r\n");
  pair.A().Directory.WriteFile("OUT.ZIP", test::TestData(100, 5));
  pair.A().WrapDos = [](Dos& services) { return std::make_unique<FullDiskForTheLog>(services); };
  pair.Run("/O", "/R /B9600 IN.ZIP");

  EXPECT_EQ(pair.A().Status, 2);
  const Lines screen = pair.A().ScreenAfterBanner();
  ASSERT_GE(screen.size(), 4u);
  // The file went through; the error report follows it, and the closing lines do not.
  EXPECT_EQ(Lines(screen.end() - 4, screen.end()),
            (Lines{"", "", "File error: KELVOR.LOG: disk full", ""}));
  EXPECT_EQ(pair.B().Status, 0);
}

TEST(ActivityLog, LogThatCannotBeCreatedEndsTheRunBeforeAnySession) {
  ProgramPair pair;
  pair.A().Directory.WriteFile("KELVOR.CTL", "SEND OUT.ZIP\r\n");
  pair.A().Directory.MakeDirectory("KELVOR.LOG");
  pair.Run("/O", std::nullopt);

  EXPECT_EQ(pair.A().Status, 2);
  const Lines screen = pair.A().ScreenAfterBanner();
  ASSERT_EQ(screen.size(), 3u);
  EXPECT_EQ(screen[0], "");
  EXPECT_EQ(screen[1].rfind("File error: ", 0), 0u) << screen[1];
  EXPECT_EQ(screen[2], "");
}

}  // namespace
}  // namespace kelvor
