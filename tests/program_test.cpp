// Whole runs of the program on an emulated PC with nothing on its serial lines: the exit statuses,
// the error report, the early end and the termination handlers, as Program::Run gives them.
#include "session/program.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "machine/dos/dos_services.h"
#include "machine/pc/pc.h"
#include "machine/sim/manual_clock.h"
#include "support/captured_console.h"
#include "support/temporary_directory.h"

namespace kelvor {
namespace {

using test::CapturedConsole;
using test::TemporaryDirectory;

// The size check comes first because the subtraction would otherwise wrap around on a text shorter
// than the ending. An empty ending matches every text, so a case that gives "" leaves the console
// unchecked.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The last lines of a run that got as far as its closing report with status 1. The Opus run
// without a control file also gives 1 but ends before them, so its case spells out another ending.
const std::string kAbortedLines = "Transfer Aborted.                    \r\nExit Code: 1\r\n\r\n";

struct RunResult {
  int status;
  std::string console;
  bool handlers_left;  // a termination handler still installed after the run
};

// Runs the program once on a directory, console and PC of its own, so no case sees another's files
// or handlers. `lay_out` fills the directory before the DOS services and the program exist, which
// lets a run find its files from the start.
RunResult RunProgram(const std::vector<std::string>& arguments,
                     const std::function<void(TemporaryDirectory&)>& lay_out = {},
                     PcOptions options = {}, bool console_fails = false) {
  TemporaryDirectory directory;
  if (lay_out) lay_out(directory);
  CapturedConsole console;
  console.FailWrites(console_fails);
  DosServices dos(console, arguments, directory.Path(), {});
  sim::ManualClock clock;
  Pc pc(clock, options);
  Program program(dos, pc);
  int status = program.Run();
  // Read while `pc` is still alive; the text and the flag go out by value because the locals end
  // here.
  return {status, console.Text(), static_cast<bool>(pc.GetExitHandler())};
}

TEST(ProgramTest, ExitStatusesAndTheirReports) {
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::function<void(TemporaryDirectory&)> lay_out;
    bool console_fails;
    int status;
    std::string ending;  // how the console text ends
  };
  const Case cases[] = {
      {"no arguments: help screen", {}, {}, false, 1, kAbortedLines},
      {"no carrier on the line",
       {"/S", "A.TXT"},
       {},
       false,
       1,
       "No Carrier Established.\r\n\r\n" + kAbortedLines},
      {"Opus mode without a control file ends early",
       {"/O", "/S"},
       {},
       false,
       1,
       "\r\n\r\nKELVOR.CTL Does Not Exist.  Opus file transmission aborted.\r\n\r\n"},
      {"argument file that does not open: the command line counts",
       {"/S", "A.TXT"},
       [](TemporaryDirectory& d) { d.MakeDirectory("KELVOR.DAT"); },
       false,
       1,
       "No Carrier Established.\r\n\r\n" + kAbortedLines},
      {"activity log that cannot be created",
       {"/O"},
       [](TemporaryDirectory& d) {
         // With the control file there, the run gets past the check that ended the earlier Opus
         // case.
         d.WriteFile("KELVOR.CTL", "SEND A.TXT\r\n");
         // A directory holding the log's name makes creating the file fail, whatever rights the
         // test runs with.
         d.MakeDirectory("KELVOR.LOG");
       },
       false,
       2,
       "KELVOR.LOG: Is a directory\r\n\r\n"},
      {"console that cannot be written", {"/S", "A.TXT"}, {}, true, 2, ""},
  };
  for (const Case& c : cases) {
    RunResult result = RunProgram(c.arguments, c.lay_out, {}, c.console_fails);
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_TRUE(EndsWith(result.console, c.ending)) << c.name << ":\n" << result.console;
    // The ending shows only the file name and the reason; this also asks for the heading and a
    // path that starts at the root. A console that refuses writes has no report to search.
    if (c.status == 2 && !c.console_fails) {
      EXPECT_NE(result.console.find("\r\nFile error: /"), std::string::npos) << c.name;
    }
    EXPECT_FALSE(result.handlers_left) << c.name << ": termination handlers not run";
  }
}

// The default rate is what the UART is set to, else 2400 bit/s; a given rate wins.
TEST(ProgramTest, DefaultRateFromTheUart) {
  struct Case {
    std::string name;
    bool uart_installed;
    // The rate is 115200 divided by this: 12 gives 9600 and 48 gives 2400. Zero cannot be divided
    // by, so the default applies.
    uint32_t divisor;
    std::vector<std::string> arguments;
    std::string rate_line;
  };
  const Case cases[] = {
      {"divisor 12", true, 12, {"/S", "A.TXT"}, "Baud Rate: 9600"},
      {"divisor 48", true, 48, {"/S", "A.TXT"}, "Baud Rate: 2400"},
      {"divisor 1", true, 1, {"/S", "A.TXT"}, "Baud Rate: 115200"},
      {"divisor 0 names no rate", true, 0, {"/S", "A.TXT"}, "Baud Rate: 2400"},
      {"no UART at all", false, 12, {"/S", "A.TXT"}, "Baud Rate: 2400"},
      {"a given rate", true, 12, {"/S", "/B300", "A.TXT"}, "Baud Rate: 300"},
  };
  for (const Case& c : cases) {
    PcOptions options;
    // Fills all the ports alike, so "no UART" holds whichever port the session uses. The divisor
    // stays 12 in that case, and a rate of 9600 would show that it had been used all the same.
    options.UartInstalled.fill(c.uart_installed);
    options.UartSettings.Divisor = c.divisor;
    RunResult result = RunProgram(c.arguments, {}, options);
    // The line ends on both sides make the whole line count: "Baud Rate: 300" would not be found
    // in "Baud Rate: 3000".
    EXPECT_NE(result.console.find("\r\n" + c.rate_line + "\r\n"), std::string::npos)
        << c.name << ":\n"
        << result.console;
  }
}

}  // namespace
}  // namespace kelvor
