/*
 * Tests start-up from the reading of the arguments to the exit status. Most tests build a
 * StartupRun, whose RunWholeProgram call works on a real DosServices, a captured console and a
 * temporary directory, while rate detection, control file, log and sessions are callbacks that
 * note their order in one list. Others call ReadArguments, FirstFileName, ParseOptions,
 * AppendFileNames or BeginRun directly. The outcome is read from three places: the console text,
 * the separate reason channel, and a copy of the settings taken when the sessions would begin. A
 * run whose RunSessions callback never ran leaves that copy empty, so tests check for it before
 * they look inside.
 */
#include "session/startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "machine/dos/dos_services.h"
#include "platform/file_error.h"
#include "session/run_ended.h"
#include "support/captured_console.h"
#include "support/temporary_directory.h"

namespace kelvor {
namespace {

using test::CapturedConsole;
using test::TemporaryDirectory;

// Lines joined with the console's CR LF, each line ended.
std::string Transcript(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Tests copy these lines and append what the run should print next, then compare the whole text.
// The empty lines at both ends belong to the banner: the help screen adds one of its own, so two
// empty lines stand before its key prompt.
const std::vector<std::string> kBanner = {
    "",
    "Kelvor* Protocol Ver. 2.11",
    "A file-transfer program for serial lines: modem links and direct cables.",
    "It sends or receives single files, or whole batches with their names,",
    "by hand or as an external protocol of bulletin-board software.",
    "",
    "This is the build for Linux hosts; README.md tells how to use it.",
    "Run it without arguments to see its parameters.",
    "",
};

// A run of start-up in a temporary directory, with the other parts of the program replaced by
// recorders: RunSessions notes the settings it was handed and can complete the transfer.
class StartupRun {
 public:
  // The key callback writes a visible mark instead of waiting, so a transcript shows where and how
  // often a key is asked for. It captures this, as do the steps below, so a StartupRun must stay
  // where it was built: a copy would still write to the first object.
  explicit StartupRun(std::vector<std::string> command_line = {})
      : dos_(console_, std::move(command_line), directory_.Path(),
             [this] { console_.Write("<key>"); }) {
    // Answers with whatever rate the test has put in detected_rate_ by then, and notes the port,
    // which shows that the port was settled before the rate was looked for.
    steps_.DetectBaudRate = [this](PortNumber port) {
      calls_.push_back("DetectBaudRate " + std::to_string(port));
      return detected_rate_;
    };
    // Hands the live settings to the test's hook, which can fill them as a control file would or
    // throw to end the run. Without a hook the step is noted and changes nothing.
    steps_.ReadControlFile = [this] {
      calls_.push_back("ReadControlFile");
      if (control_file_) control_file_(settings_);
    };
    steps_.CreateActivityLog = [this] { calls_.push_back("CreateActivityLog"); };
    // Takes a copy of the settings, so later changes to settings_ don't show in what the tests
    // compare. TransferComplete has to be set here and not before the run, because BeginRun clears
    // it.
    steps_.RunSessions = [this] {
      calls_.push_back("RunSessions");
      settings_at_sessions_ = settings_;
      transfer_.TransferComplete = completes_;
    };
    // Not noted in calls_, so the expected call lists hold just the steps with an effect of their
    // own. The question goes to the real DosServices, so the answer depends on the host the tests
    // run on.
    steps_.HostEntryExists = [this](std::string_view path) { return dos_.HostEntryExists(path); };
  }

  // The exit status, whether the run ended at start-up (RunEnded) or returned.
  int RunToStatus() {
    // Catches RunEnded alone. A FileError, for one, passes through and fails a test that did not
    // expect it.
    try {
      return Run();
    } catch (const RunEnded& ended) {
      return ended.Status();
    }
  }

  // Lets RunEnded out, so a test that calls this directly also proves that the run came back by
  // the normal path.
  int Run() { return RunWholeProgram(dos_, settings_, state_, transfer_, steps_); }

  // Members are initialised in the order they are declared here, and dos_ is built from console_
  // and directory_.Path(). Both must therefore stand before it; destruction runs the other way
  // round, so they also outlive it.
  TemporaryDirectory directory_;
  CapturedConsole console_;
  DosServices dos_;
  SessionSettings settings_;
  SessionState state_;
  TransferState transfer_;
  StartupSteps steps_;
  std::vector<std::string> calls_;
  // Zero stands for no rate found. A run with no /B and a zero here ends up at 2400.
  int32_t detected_rate_ = 0;
  // Decides the exit status of a run that reaches the sessions: true gives 0, false gives 1. That
  // is why so many tests below expect 1 from a run in which nothing went wrong.
  bool completes_ = false;
  std::function<void(SessionSettings&)> control_file_;
  // Empty until RunSessions is called, so has_value() tells whether the run got that far.
  std::optional<SessionSettings> settings_at_sessions_;
};

TEST(StartupTest, NoArgumentsShowsTheHelpScreenAndEndsAborted) {
  StartupRun run;
  // No session runs, so TransferComplete stays false and the run closes as an aborted one with
  // status 1.
  EXPECT_EQ(run.Run(), 1);
  std::vector<std::string> lines = kBanner;
  lines.insert(lines.end(),
               {
                   "",
                   "Press any key for parameters . . .",
                   "<key>",  // the key is waited for here, once
                   "USAGE:",
                   "KELVOR [/S] [/R] [/M] [/Z<BlockSize>] [/P<PortNum>] [/B<BaudRate>]",
                   "[/O] [/V] [/F] FileName(s)",
                   "",
                   "Command Line Parameters:",
                   "/S - Send Kelvor",
                   "/R - Receive Kelvor",
                   "/P - Define Port Number (1-4)",
                   "/B - Define Baud Rate (300-115200)",
                   "/M - Multi (BATCH) Transfer",
                   "/Z - Maximum Block Size (40-255)",
                   "/C - Turn Off Carrier Detect",
                   "/O - Use Opus(tm) .CTL Information",
                   "/V - Overwrite existing files with same name",
                   "/F - Use Fossil Driver",
                   "",
                   "If you wish, you may place command line arguments in a",
                   "file called \"KELVOR.DAT\".  This is an ordinary text file",
                   "with one command line argument per line.  This is",
                   "particularly useful if you wish to have it run using",
                   "the Opus .CTL information.",
                   "",
                   "Transfer Aborted.                    ",
                   "Exit Code: 1",
                   "",
               });
  // The comparison covers the whole text, so a second key prompt, a missing blank line or a
  // changed order fails as well as a wrong word.
  EXPECT_EQ(run.console_.Text(), Transcript(lines));
  EXPECT_TRUE(run.calls_.empty()) << "no session, no rate detection";
}

TEST(StartupTest, QuestionMarkAmongTheOptionsShowsTheHelpScreenAsNoArgumentsDo) {
  // The run without arguments serves as the reference. Its text is checked word for word in the
  // test above, so it needn't be repeated here.
  StartupRun without_arguments;
  ASSERT_EQ(without_arguments.Run(), 1);
  const std::vector<std::vector<std::string>> asking = {
      {"/?"}, {"/S", "/?"}, {"/?", "/S", "FILE.TXT"}, {"/s", "/M", "/?", "FILE.TXT"}};
  for (const std::vector<std::string>& arguments : asking) {
    StartupRun run(arguments);
    EXPECT_EQ(run.Run(), 1);
    EXPECT_EQ(run.console_.Text(), without_arguments.console_.Text()) << arguments.size();
    EXPECT_TRUE(run.calls_.empty()) << "no session for " << arguments.size() << " arguments";
  }
  // After the first file name "/?" is a file name like any other.
  StartupRun file_name({"/S", "FILE.TXT", "/?"});
  // The status is of no interest here; the call list proves that the run went on to the sessions.
  // Without /M only the first name is kept, so "/?" does not appear in the file list.
  file_name.Run();
  EXPECT_EQ(file_name.calls_, (std::vector<std::string>{"DetectBaudRate 1", "RunSessions"}));
  EXPECT_EQ(file_name.settings_at_sessions_->FileList[0], "FILE.TXT");
}

TEST(StartupTest, ClosingLinesFollowTheLastTransfer) {
  struct Case {
    bool completes;
    int status;
    std::vector<std::string> closing;
  };
  const Case cases[] = {
      {true, 0, {"Transfer Complete.                   ", "Exit Code: 0", ""}},
      {false, 1, {"Transfer Aborted.                    ", "Exit Code: 1", ""}},
  };
  for (const Case& c : cases) {
    // The rate is given, so it isn't detected, and RunSessions is the only call expected below.
    StartupRun run({"/S", "/P2", "/B2400", "REPORT.TXT"});
    run.completes_ = c.completes;
    EXPECT_EQ(run.Run(), c.status) << "completes " << c.completes;
    std::vector<std::string> lines = kBanner;
    lines.insert(lines.end(), c.closing.begin(), c.closing.end());
    EXPECT_EQ(run.console_.Text(), Transcript(lines)) << "completes " << c.completes;
    EXPECT_EQ(run.calls_, std::vector<std::string>{"RunSessions"}) << "completes " << c.completes;
  }
}

TEST(StartupTest, InvalidValuesAreReportedAndTheRunGoesOn) {
  // Each of the three values is out of range, and /S and the name after them must still count. As
  // nothing valid was given, the defaults apply: port 1, 2400 baud (the detected rate is 0) and
  // block size 255.
  StartupRun run({"/P9", "/B1234567", "/Z300", "/S", "A.TXT"});
  EXPECT_EQ(run.Run(), 1);
  std::vector<std::string> lines = kBanner;
  lines.insert(lines.end(), {
                                "\"/P9\" Invalid Port Number.",
                                "",
                                "\"/B1234567\" Invalid Baud Rate.",
                                "",
                                "\"/Z300\" Invalid Block Size.",
                                "",
                                "Transfer Aborted.                    ",
                                "Exit Code: 1",
                                "",
                            });
  // The console gets the short message and a blank line for each rejected value, in the order of
  // the arguments. The longer reason with the accepted range goes to the other channel and must
  // not show up in this text.
  EXPECT_EQ(run.console_.Text(), Transcript(lines));
  // Each is said on standard error too, with what the option takes.
  EXPECT_EQ(run.console_.Reasons(),
            (std::vector<std::string>{
                "\"/P9\" is passed over: the port number (one digit) is 1 to 4",
                "\"/B1234567\" is passed over: the baud rate is 300 to 115200",
                "\"/Z300\" is passed over: the block size is 40 to 255",
            }));
  ASSERT_TRUE(run.settings_at_sessions_);
  EXPECT_EQ(run.settings_at_sessions_->Port, 1);
  EXPECT_EQ(run.settings_at_sessions_->BaudRate, 2400);
  EXPECT_EQ(run.settings_at_sessions_->BlockSize, 255);
  EXPECT_FALSE(run.settings_at_sessions_->ReceiveMode);
}

// One row of the option table. The defaults are what ParseOptions leaves when an option isn't
// given, so a row names only what its arguments change. Designated initialisers must follow the
// order of the fields, so a new field has to be placed with the rows in mind.
struct OptionCase {
  std::string name;
  std::vector<std::string> arguments;
  // Index into arguments of the first file name, equal to their number when there is none: {"/S",
  // "/M", "A.TXT", "/R", "B.TXT"} gives 2, {"/R", "/S"} also gives 2.
  std::size_t first_file_name;
  // Zero in port, rate and block_size means not given. ParseOptions leaves it so, and the defaults
  // 1, 2400 and 255 are filled in by a later step of the run.
  PortNumber port = 0;
  int32_t rate = 0;
  int16_t block_size = 0;
  bool receive = true;
  bool carrier_check = true;
  bool batch = false;
  bool opus = false;
  bool overwrite = false;
  // Console lines for rejected values, in the order of the arguments.
  std::vector<std::string> messages = {};
  // Arguments that ParseOptions should return as having had no effect. When left empty, the test
  // derives the list from messages; a row that mixes rejected values with options passed over must
  // write out the full list in argument order.
  std::vector<std::string> without_effect = {};
};

// The option chain: bounds, first match, letter case, later over earlier, and where file names
// begin.
TEST(StartupTest, OptionChain) {
  // Some numbers worked out: $2580 is 8192 + 1280 + 128 = 9600. /Z65576 is 65536 + 40, and since
  // the block size is read in 16 bits, 40 is left and accepted. /B65836 is 65536 + 300, but the
  // rate has 32 bits, so the full value stays and lies within 300 to 115200. The row with "/proc"
  // needs a host that has this entry. /T gives no message and changes none of the settings
  // compared, yet it isn't counted as without effect.
  const OptionCase cases[] = {
      {.name = "nothing given: receive", .arguments = {}, .first_file_name = 0},
      {.name = "/p2", .arguments = {"/p2"}, .first_file_name = 1, .port = 2},
      {.name = "/P1", .arguments = {"/P1"}, .first_file_name = 1, .port = 1},
      {.name = "/P4", .arguments = {"/P4"}, .first_file_name = 1, .port = 4},
      {.name = "/P12: only the third character",
       .arguments = {"/P12"},
       .first_file_name = 1,
       .port = 1},
      {.name = "/P alone",
       .arguments = {"/P"},
       .first_file_name = 1,
       .messages = {"\"/P\" Invalid Port Number."}},
      {.name = "/P0",
       .arguments = {"/P0"},
       .first_file_name = 1,
       .messages = {"\"/P0\" Invalid Port Number."}},
      {.name = "/P5",
       .arguments = {"/P5"},
       .first_file_name = 1,
       .messages = {"\"/P5\" Invalid Port Number."}},
      {.name = "/P9",
       .arguments = {"/P9"},
       .first_file_name = 1,
       .messages = {"\"/P9\" Invalid Port Number."}},
      {.name = "/PORT matches /P first",
       .arguments = {"/PORT"},
       .first_file_name = 1,
       .messages = {"\"/PORT\" Invalid Port Number."}},
      {.name = "/B300", .arguments = {"/B300"}, .first_file_name = 1, .rate = 300},
      {.name = "/B115200", .arguments = {"/B115200"}, .first_file_name = 1, .rate = 115200},
      {.name = "/b9600", .arguments = {"/b9600"}, .first_file_name = 1, .rate = 9600},
      {.name = "/B$2580 in hexadecimal",
       .arguments = {"/B$2580"},
       .first_file_name = 1,
       .rate = 9600},
      {.name = "/B with a leading blank",
       .arguments = {"/B 2400"},
       .first_file_name = 1,
       .rate = 2400},
      {.name = "/B299",
       .arguments = {"/B299"},
       .first_file_name = 1,
       .messages = {"\"/B299\" Invalid Baud Rate."}},
      {.name = "/B115201",
       .arguments = {"/B115201"},
       .first_file_name = 1,
       .messages = {"\"/B115201\" Invalid Baud Rate."}},
      {.name = "/B2400 with a trailing blank",
       .arguments = {"/B2400 "},
       .first_file_name = 1,
       .messages = {"\"/B2400 \" Invalid Baud Rate."}},
      {.name = "/B65836 keeps 32 bits (its low 16 would be 300)",
       .arguments = {"/B65836"},
       .first_file_name = 1,
       .rate = 65836},
      {.name = "/B1",
       .arguments = {"/B1"},
       .first_file_name = 1,
       .messages = {"\"/B1\" Invalid Baud Rate."}},
      {.name = "/Pz",
       .arguments = {"/Pz"},
       .first_file_name = 1,
       .messages = {"\"/Pz\" Invalid Port Number."}},
      {.name = "/Z9",
       .arguments = {"/Z9"},
       .first_file_name = 1,
       .messages = {"\"/Z9\" Invalid Block Size."}},
      {.name = "/BR matches /B first",
       .arguments = {"/BR"},
       .first_file_name = 1,
       .messages = {"\"/BR\" Invalid Baud Rate."}},
      {.name = "/Z40", .arguments = {"/Z40"}, .first_file_name = 1, .block_size = 40},
      {.name = "/z255", .arguments = {"/z255"}, .first_file_name = 1, .block_size = 255},
      {.name = "/Z39",
       .arguments = {"/Z39"},
       .first_file_name = 1,
       .messages = {"\"/Z39\" Invalid Block Size."}},
      {.name = "/Z256",
       .arguments = {"/Z256"},
       .first_file_name = 1,
       .messages = {"\"/Z256\" Invalid Block Size."}},
      {.name = "/Z65576 is 40 in 16 bits",
       .arguments = {"/Z65576"},
       .first_file_name = 1,
       .block_size = 40},
      {.name = "/r", .arguments = {"/r"}, .first_file_name = 1},
      {.name = "/s", .arguments = {"/s"}, .first_file_name = 1, .receive = false},
      {.name = "/S then /R: the later counts", .arguments = {"/S", "/R"}, .first_file_name = 2},
      {.name = "/R then /S: the later counts",
       .arguments = {"/R", "/S"},
       .first_file_name = 2,
       .receive = false},
      {.name = "/c", .arguments = {"/c"}, .first_file_name = 1, .carrier_check = false},
      {.name = "/m", .arguments = {"/m"}, .first_file_name = 1, .batch = true},
      {.name = "/o", .arguments = {"/o"}, .first_file_name = 1, .opus = true},
      {.name = "/v", .arguments = {"/v"}, .first_file_name = 1, .overwrite = true},
      {.name = "passed over, and said",
       .arguments = {"/R2", "/F", "/X", "/SEND", "/MV"},
       .first_file_name = 5,
       .without_effect = {"/R2", "/F", "/X", "/SEND", "/MV"}},
      {.name = "\"/\" alone is the host's root: a file name",
       .arguments = {"/S", "/", "/R"},
       .first_file_name = 1,
       .receive = false},
      {.name = "a host path is a file name, never /S or /P",
       .arguments = {"/S", "/M", "/T", "/srv/files/GAME.ZIP", "/R"},
       .first_file_name = 3,
       .receive = false,
       .batch = true},
      {.name = "a root entry that exists is a file name",
       .arguments = {"/S", "/proc"},
       .first_file_name = 1,
       .receive = false},
      {.name = "a later valid value replaces an earlier",
       .arguments = {"/P2", "/P3", "/B300", "/B9600", "/Z40", "/Z100"},
       .first_file_name = 6,
       .port = 3,
       .rate = 9600,
       .block_size = 100},
      {.name = "an invalid value keeps the earlier",
       .arguments = {"/P2", "/P9", "/B9600", "/B1", "/Z100", "/Z1"},
       .first_file_name = 6,
       .port = 2,
       .rate = 9600,
       .block_size = 100,
       .messages = {"\"/P9\" Invalid Port Number.", "\"/B1\" Invalid Baud Rate.",
                    "\"/Z1\" Invalid Block Size."},
       .without_effect = {"/P9", "/B1", "/Z1"}},
      {.name = "a file name ends the options",
       .arguments = {"FILE.TXT", "/S"},
       .first_file_name = 0},
      {.name = "options, names, and an option among the names",
       .arguments = {"/S", "/M", "A.TXT", "/R", "B.TXT"},
       .first_file_name = 2,
       .receive = false,
       .batch = true},
      {.name = "an empty argument is a file name",
       .arguments = {"/S", "", "/R"},
       .first_file_name = 1,
       .receive = false},
  };
  for (const OptionCase& c : cases) {
    CapturedConsole console;
    SessionSettings settings;
    // These four differ from what a row without options expects (0, 0, 0 and receive), so a value
    // that ParseOptions failed to reset would show up at once.
    settings.Port = 4;  // ParseOptions starts from nothing given
    settings.BaudRate = 300;
    settings.BlockSize = 99;
    settings.ReceiveMode = false;
    TemporaryDirectory directory;
    DosServices dos(console, {}, directory.Path(), {});
    // ParseOptions is given this index and must not look beyond it. In {"FILE.TXT", "/S"} the
    // index is 0, so /S is a name and the mode stays at receive.
    const std::size_t first =
        FirstFileName(c.arguments, [&dos](std::string_view p) { return dos.HostEntryExists(p); });
    EXPECT_EQ(first, c.first_file_name) << c.name;
    // A rejected value takes no effect as well; it is said on the console, what is passed over
    // on the reason channel.
    std::vector<std::string> without_effect = c.without_effect;
    if (without_effect.empty()) {
      for (const std::string& message : c.messages) {
        // Cuts out the text between the first two quotation marks. In "\"/P9\" Invalid Port
        // Number." the second mark is at position 4, so the 4 - 1 = 3 characters from position 1
        // give /P9.
        without_effect.push_back(message.substr(1, message.find('"', 1) - 1));
      }
    }
    // The returned list is what a batch send needs later, to tell a command line without names
    // from one whose arguments had no effect.
    EXPECT_EQ(ParseOptions(c.arguments, first, settings, console), without_effect) << c.name;
    // Whatever is passed over is said on the reason channel, in order, naming the argument; a
    // rejected value with what the option takes.
    ASSERT_EQ(console.Reasons().size(), without_effect.size()) << c.name;
    // The wording between "is" and "passed over" may differ by kind of argument, so only the start
    // and that phrase are checked here. The loop after this one compares the exact sentence for
    // rejected values.
    for (std::size_t i = 0; i < without_effect.size(); ++i) {
      const std::string& reason = console.Reasons()[i];
      EXPECT_TRUE(reason.starts_with("\"" + without_effect[i] + "\" is ")) << c.name << reason;
      EXPECT_NE(reason.find("passed over"), std::string::npos) << c.name << reason;
    }
    for (const std::string& message : c.messages) {
      const std::string argument = message.substr(1, message.find('"', 1) - 1);
      // The ending of the console message tells which option was meant; anything that is neither
      // port nor baud rate is taken as the block size, so a fourth kind of message would need a
      // branch of its own.
      const std::string what = message.ends_with("Invalid Port Number.")
                                   ? "the port number (one digit) is 1 to 4"
                               : message.ends_with("Invalid Baud Rate.")
                                   ? "the baud rate is 300 to 115200"
                                   : "the block size is 40 to 255";
      const std::string reason = "\"" + argument + "\" is passed over: " + what;
      EXPECT_NE(std::find(console.Reasons().begin(), console.Reasons().end(), reason),
                console.Reasons().end())
          << c.name << ": " << reason;
    }
    EXPECT_EQ(settings.Port, c.port) << c.name;
    EXPECT_EQ(settings.BaudRate, c.rate) << c.name;
    EXPECT_EQ(settings.BlockSize, c.block_size) << c.name;
    EXPECT_EQ(settings.ReceiveMode, c.receive) << c.name;
    EXPECT_EQ(settings.CarrierCheck, c.carrier_check) << c.name;
    EXPECT_EQ(settings.BatchMode, c.batch) << c.name;
    EXPECT_EQ(settings.OpusMode, c.opus) << c.name;
    EXPECT_EQ(settings.OverwriteExisting, c.overwrite) << c.name;
    // Holds for the row with /F too: the option is passed over with a reason and never sets the
    // flag.
    EXPECT_FALSE(settings.UseFossil) << c.name;
    std::vector<std::string> lines;
    // A blank line follows each message. Options that are merely passed over, such as /X, add
    // nothing here, so for them the console text must be empty.
    for (const std::string& message : c.messages) lines.insert(lines.end(), {message, ""});
    EXPECT_EQ(console.Text(), Transcript(lines)) << c.name;
  }
}

TEST(StartupTest, ArgumentFileRules) {
  struct Case {
    std::string name;
    std::string file_name;
    std::string text;
    std::vector<std::string> arguments;
  };
  // Builds a file of exactly 20 arguments, the most it may hold. The row that uses it adds blank
  // lines at the end, which must not count as a 21st.
  std::string twenty;
  std::vector<std::string> first_twenty;
  for (int i = 1; i <= 20; ++i) {
    twenty += "ARG" + std::to_string(i) + "\r\n";
    first_twenty.push_back("ARG" + std::to_string(i));
  }
  // Longer than the 255 characters kept of a line. The row with four leading blanks expects 255
  // characters of L, not 251, because the blanks are dropped before counting.
  const std::string long_line(300, 'L');
  // Where "\x1a" is followed by a B the literal is split in two: a hexadecimal escape takes in as
  // many hex digits as follow, and B is one of them. Ctrl-Z ends the file only as the first
  // non-blank character of a line.
  const Case cases[] = {
      {"one per line", "KELVOR.DAT", "/S\r\n/P2\r\nREPORT.TXT\r\n", {"/S", "/P2", "REPORT.TXT"}},
      {"blank lines and leading blanks dropped",
       "KELVOR.DAT",
       "\r\n   /B2400\r\n\r\n \t /S\r\n   \r\nFILE.TXT",
       {"/B2400", "/S", "FILE.TXT"}},
      {"trailing blanks kept", "KELVOR.DAT", "/B2400 \r\nA.TXT  \r\n", {"/B2400 ", "A.TXT  "}},
      {"blanks inside kept", "KELVOR.DAT", "MY FILE.DOC\r\n", {"MY FILE.DOC"}},
      {"LF line ends", "KELVOR.DAT", "/S\nA.TXT\n", {"/S", "A.TXT"}},
      {"Ctrl-Z ends the file", "KELVOR.DAT", "/S\r\n\x1a/R\r\nB.TXT\r\n", {"/S"}},
      {"Ctrl-Z after blanks", "KELVOR.DAT", "/S\r\n   \x1a\r\n/R\r\n", {"/S"}},
      {"Ctrl-Z inside a line is part of the argument",
       "KELVOR.DAT",
       "/S\x1a\r\nA\x1a" "B.TXT\r\n\x1a\r\nC.TXT\r\n",
       {"/S\x1a", "A\x1a" "B.TXT"}},
      {"all 20 it may hold, blank lines behind them", "KELVOR.DAT", twenty + "\r\n  \r\n",
       first_twenty},
      {"255 characters of a line",
       "KELVOR.DAT",
       long_line + "\r\nNEXT\r\n",
       {long_line.substr(0, 255), "NEXT"}},
      {"255 counted from the first non-blank",
       "KELVOR.DAT",
       "    " + long_line,
       {long_line.substr(0, 255)}},
      {"only blank lines: no arguments", "KELVOR.DAT", "\r\n   \r\n\t\r\n", {}},
      {"empty file: no arguments", "KELVOR.DAT", "", {}},
      {"found in any letter case", "kelvor.dat", "/R\r\n", {"/R"}},
  };
  for (const Case& c : cases) {
    TemporaryDirectory directory;
    directory.WriteFile(c.file_name, c.text);
    CapturedConsole console;
    // The command line is one that no row expects, so a fall back to it can't pass unnoticed, not
    // even in the rows for an empty or blank file, where the expected list is empty.
    DosServices dos(console, {"/S", "COMMAND.TXT"}, directory.Path(), {});
    EXPECT_EQ(ReadArguments(dos), c.arguments) << c.name;
  }
}

// The file's 20 arguments are its format's limit: more is a usage error that names what would be
// left out, before anything is done, never a run that does a part of what the file says.
TEST(StartupTest, ArgumentFileOverItsTwentyIsAUsageError) {
  // 21 is the smallest number over the limit; 25 leaves out several at once.
  for (const int count : {21, 25}) {
    StartupRun run({"/S", "COMMAND.TXT"});
    std::string text = "/S\r\n/M\r\n";
    // Counting starts at 3 because /S and /M are the first two arguments. F20.TXT is thus the 20th
    // and still fits, and F21.TXT is the first one left out.
    for (int i = 3; i <= count; ++i) text += "F" + std::to_string(i) + ".TXT\r\n";
    run.directory_.WriteFile("KELVOR.DAT", text);
    EXPECT_EQ(run.RunToStatus(), kUsageErrorStatus) << count;
    EXPECT_TRUE(run.calls_.empty()) << count;
    // An empty text means that the count is checked before the banner is written, so the run ends
    // with nothing but the reason.
    EXPECT_EQ(run.console_.Text(), "") << "not even the banner, for " << count;
    ASSERT_EQ(run.console_.Reasons().size(), 1u) << count;
    const std::string& reason = run.console_.Reasons()[0];
    EXPECT_NE(reason.find("KELVOR.DAT holds " + std::to_string(count) + " arguments"),
              std::string::npos) << reason;
    EXPECT_NE(reason.find("F21.TXT"), std::string::npos) << reason;
    // The reason names only what is left out; the last argument that fits must not be among them.
    EXPECT_EQ(reason.find("F20.TXT"), std::string::npos) << reason;
  }
}

// On this host the shell expands wildcards: every argument of the command line counts, whole.
TEST(StartupTest, CommandLineWhenThereIsNoArgumentFile) {
  TemporaryDirectory directory;
  CapturedConsole console;
  std::vector<std::string> command_line;
  // The values go past both limits of the argument file: 60 arguments against 20, and lines of 300
  // and over 4000 characters against 255. None of them may be dropped or cut here.
  for (int i = 1; i <= 60; ++i) command_line.push_back("A" + std::to_string(i));
  command_line[1] = std::string(300, 'X');
  command_line[2] = "/home/user/" + std::string(4000, 'd') + "/F.ZIP";
  DosServices dos(console, command_line, directory.Path(), {});
  EXPECT_EQ(ReadArguments(dos), command_line);
}

// "kelvor /S /M F*.TXT" over 25 files the shell expanded: every one of them is in the list.
TEST(StartupTest, TwentyFiveShellExpandedNamesAreAllSent) {
  // With the 25 names this makes 28 arguments, more than an argument file may hold but within the
  // 40 entries of the file list.
  std::vector<std::string> command_line = {"/S", "/M", "/T"};
  std::vector<std::string> names;
  for (int i = 1; i <= 25; ++i) names.push_back("F" + std::to_string(i) + ".TXT");
  command_line.insert(command_line.end(), names.begin(), names.end());
  StartupRun run(command_line);
  EXPECT_EQ(run.Run(), 1);
  ASSERT_TRUE(run.settings_at_sessions_);
  const SessionSettings& settings = *run.settings_at_sessions_;
  // Only the first FileCount entries of FileList are in use, so the comparison stops there.
  EXPECT_EQ(std::vector<std::string>(settings.FileList.begin(),
                                     settings.FileList.begin() + settings.FileCount),
            names);
  EXPECT_TRUE(run.console_.Reasons().empty());
}

// More names than the list's 40 entries: a usage error naming those left out, with nothing opened,
// created or emptied (no rate detection, no log, no session), whether the names come from the
// command line alone or after the control file's.
TEST(StartupTest, MoreNamesThanTheListHoldsIsAUsageError) {
  struct Case {
    const char* name;
    int names;
    int control_file_entries;
    std::string first_left_out;
  };
  // In the last row the control file takes 39 of the 40 entries. F1.TXT gets the last one, F2.TXT
  // is left out, and the reason must speak of 39 + 2 = 41 names.
  const Case cases[] = {
      {"41 names", 41, 0, "F41.TXT"},
      {"300 names", 300, 0, "F41.TXT"},
      {"39 control-file entries and 2 names", 2, 39, "F2.TXT"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> command_line = {"/S", "/M", "/O"};
    for (int i = 1; i <= c.names; ++i) command_line.push_back("F" + std::to_string(i) + ".TXT");
    StartupRun run(command_line);
    // The entries are written from index 0 and FileCount is set to match, as the names of the
    // command line are added from FileCount on. In the rows with no entries the hook leaves the
    // list empty.
    run.control_file_ = [&c](SessionSettings& settings) {
      for (int i = 0; i < c.control_file_entries; ++i) {
        settings.FileList[static_cast<std::size_t>(i)] = "C" + std::to_string(i);
      }
      settings.FileCount = static_cast<int16_t>(c.control_file_entries);
    };
    EXPECT_EQ(run.RunToStatus(), kUsageErrorStatus) << c.name;
    // ReadControlFile is expected since its entries count towards the limit. Rate detection and
    // the log come after the names are added, so neither may have been called.
    EXPECT_EQ(run.calls_, std::vector<std::string>{"ReadControlFile"}) << c.name;
    ASSERT_EQ(run.console_.Reasons().size(), 1u) << c.name;
    const std::string& reason = run.console_.Reasons()[0];
    EXPECT_NE(reason.find(std::to_string(c.names + c.control_file_entries) + " file names"),
              std::string::npos) << reason;
    EXPECT_NE(reason.find("left out would be: " + c.first_left_out), std::string::npos) << reason;
  }
}

TEST(StartupTest, BlankArgumentFileGivesTheHelpScreenDespiteTheCommandLine) {
  StartupRun run({"/S", "A.TXT"});
  // The file opens, so it replaces the command line although it holds no argument. The run then
  // behaves as one without arguments and shows the help screen.
  run.directory_.WriteFile("KELVOR.DAT", "  \r\n\r\n");
  EXPECT_EQ(run.Run(), 1);
  EXPECT_NE(run.console_.Text().find("Press any key for parameters . . .\r\n<key>"),
            std::string::npos);
  EXPECT_TRUE(run.calls_.empty());
}

// An argument file that is there but does not open is no argument file: the command line counts.
TEST(StartupTest, ArgumentFileThatDoesNotOpenLeavesTheCommandLine) {
  const struct {
    const char* name;
    std::function<void(TemporaryDirectory&)> make;
  } cases[] = {
      {"a directory", [](TemporaryDirectory& d) { d.MakeDirectory("KELVOR.DAT"); }},
      {"no read permission",
       [](TemporaryDirectory& d) {
         d.WriteFile("KELVOR.DAT", "/R\r\n");
         // Takes the read permission from the owner as well, so opening the file fails for an
         // ordinary user. Root can read it all the same, which is why the loop below skips this
         // case for user id 0.
         std::filesystem::permissions(d.Path() / "KELVOR.DAT", std::filesystem::perms::none);
       }},
  };
  for (const auto& c : cases) {
    StartupRun run({"/S", "A.TXT"});
    // The entry is created after StartupRun is built but before Run, which is when the arguments
    // are read.
    c.make(run.directory_);
    if (std::string(c.name) == "no read permission" && ::geteuid() == 0) continue;  // root reads
    EXPECT_EQ(run.Run(), 1) << c.name;
    EXPECT_EQ(run.calls_, (std::vector<std::string>{"DetectBaudRate 1", "RunSessions"})) << c.name;
    ASSERT_TRUE(run.settings_at_sessions_.has_value()) << c.name;
    // The unreadable file says /R and the command line says /S, so a send here proves which of
    // them was used.
    EXPECT_FALSE(run.settings_at_sessions_->ReceiveMode) << c.name;
    EXPECT_EQ(run.settings_at_sessions_->FileCount, 1) << c.name;
    EXPECT_EQ(run.settings_at_sessions_->FileList[0], "A.TXT") << c.name;
  }
}

TEST(StartupTest, FileListAndDefaults) {
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    // What the DetectBaudRate callback returns. One row gives 9600 together with /B4800: the rate
    // must stay 4800 and the callback must not be called.
    int32_t detected_rate;
    std::vector<std::string> files;
    PortNumber port;
    int32_t rate;
    int16_t block_size;
    std::vector<std::string> calls;
  };
  // Names with a "/" in them keep their letters, because host file names are case-sensitive; the
  // others are put in capitals, as in c:\dl\a.txt becoming C:\DL\A.TXT. Without /M only the first
  // name is kept, in a receive too.
  const Case cases[] = {
      {"single send uses the first name",
       {"/S", "a.txt", "B.TXT"},
       0,
       {"A.TXT"},
       1,
       2400,
       255,
       {"DetectBaudRate 1", "RunSessions"}},
      {"batch keeps every name",
       {"/S", "/M", "a.txt", "b.txt"},
       0,
       {"A.TXT", "B.TXT"},
       1,
       2400,
       255,
       {"DetectBaudRate 1", "RunSessions"}},
      {"the UART's rate on the chosen port",
       {"/P3", "X"},
       9600,
       {"X"},
       3,
       9600,
       255,
       {"DetectBaudRate 3", "RunSessions"}},
      {"a given rate is not detected",
       {"/P2", "/B4800", "/Z100"},
       9600,
       {},
       2,
       4800,
       100,
       {"RunSessions"}},
      {"names kept whole",
       {"/M", std::string(100, 'n')},
       0,
       {std::string(100, 'N')},
       1,
       2400,
       255,
       {"DetectBaudRate 1", "RunSessions"}},
      {"a host path keeps its letters, a DOS name is in capitals",
       {"/S", "/M", "/srv/Files/game.zip", "docs/Read Me.txt", "c:\\dl\\a.txt"},
       0,
       {"/srv/Files/game.zip", "docs/Read Me.txt", "C:\\DL\\A.TXT"},
       1,
       2400,
       255,
       {"DetectBaudRate 1", "RunSessions"}},
  };
  for (const Case& c : cases) {
    StartupRun run(c.arguments);
    run.detected_rate_ = c.detected_rate;
    run.Run();
    ASSERT_TRUE(run.settings_at_sessions_) << c.name;
    const SessionSettings& settings = *run.settings_at_sessions_;
    std::vector<std::string> files(settings.FileList.begin(),
                                   settings.FileList.begin() + settings.FileCount);
    EXPECT_EQ(files, c.files) << c.name;
    EXPECT_EQ(settings.Port, c.port) << c.name;
    EXPECT_EQ(settings.BaudRate, c.rate) << c.name;
    EXPECT_EQ(settings.BlockSize, c.block_size) << c.name;
    EXPECT_EQ(run.calls_, c.calls) << c.name;
  }
}

// Every top-level directory of a Linux system as the start of an argument, in a single and a
// batch send and a receive: a file name as it is spelt, never an option ("/proc/..." is not /P,
// "/boot/..." not /B), never a setting changed, never a run that sends the current directory.
TEST(StartupTest, EveryTopLevelDirectoryOfTheHostIsAFileNameNeverAnOption) {
  // A fixed list, so the first part of the test gives the same result on a host that lacks some of
  // these directories: a path with a further "/" in it is a name whether or not it exists.
  const std::vector<std::string> top_level = {
      "/bin", "/boot", "/cdrom", "/dev", "/etc", "/home", "/lib", "/lib32", "/lib64", "/libx32",
      "/lost+found", "/media", "/mnt", "/opt", "/proc", "/root", "/run", "/sbin", "/snap", "/srv",
      "/sys", "/tmp", "/usr", "/var"};
  std::vector<std::string> closing = kBanner;
  closing.insert(closing.end(), {"Transfer Aborted.                    ", "Exit Code: 1", ""});
  for (const std::string& directory : top_level) {
    for (const std::string& path :
         {directory + "/GAME.ZIP", directory + "/files/Game.zip", directory + "/"}) {
      const std::vector<std::vector<std::string>> command_lines = {
          {"/S", path}, {"/S", "/M", "/T", path, directory}, {"/R", path}};
      for (const std::vector<std::string>& command_line : command_lines) {
        StartupRun run(command_line);
        EXPECT_EQ(run.Run(), 1) << path;
        ASSERT_TRUE(run.settings_at_sessions_) << path;
        const SessionSettings& settings = *run.settings_at_sessions_;
        // The command lines of two arguments have their name at index 1. The batch one has three
        // options first, so its names start at index 3.
        const std::size_t first = command_line.size() > 2 ? 3 : 1;
        const std::vector<std::string> names(command_line.begin() + static_cast<long>(first),
                                             command_line.end());
        const std::vector<std::string> listed(settings.FileList.begin(),
                                              settings.FileList.begin() + settings.FileCount);
        // A batch run lists the path and the bare directory behind it, which is a name whether it
        // exists or not since it follows another name. A single run lists the path alone.
        EXPECT_EQ(listed, settings.BatchMode ? names : std::vector<std::string>{path}) << path;
        // Port, rate and block size at their defaults, together with an empty reason channel
        // below, show that no path was tried as an option: "/proc/..." read as /P would have been
        // reported as an invalid port.
        EXPECT_EQ(settings.Port, 1) << path;
        EXPECT_EQ(settings.BaudRate, 2400) << path;
        EXPECT_EQ(settings.BlockSize, 255) << path;
        EXPECT_EQ(run.console_.Text(), Transcript(closing)) << path;
        EXPECT_TRUE(run.console_.Reasons().empty()) << path;
      }
    }
    // Alone: a file name when it is there; otherwise an option that took no effect, and a batch
    // send then has no name and sends nothing at all.
    StartupRun run({"/S", "/M", directory});
    const int status = run.RunToStatus();
    // Asks the same question as the run did, so the expected outcome follows the host. The absent
    // directories take the other branch: as options they have no effect, and a batch send with no
    // name left must stop with a usage error.
    if (run.dos_.HostEntryExists(directory)) {
      EXPECT_EQ(status, 1) << directory;
      ASSERT_TRUE(run.settings_at_sessions_) << directory;
      EXPECT_EQ(run.settings_at_sessions_->FileCount, 1) << directory;
      // The name keeps its small letters, as a host path does.
      EXPECT_EQ(run.settings_at_sessions_->FileList[0], directory);
    } else {
      EXPECT_EQ(status, kUsageErrorStatus) << directory;
      EXPECT_FALSE(run.settings_at_sessions_) << directory << " sent the current directory";
    }
  }
}

// Only a command line that gives no name at all sends every file of the current directory; one
// whose arguments took no effect (passed over, or a value not accepted) sends nothing and says so.
TEST(StartupTest, ABatchSendFallsBackToEveryFileOnlyWhenNoNameWasGiven) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    bool sessions;
  };
  // /T and /C are accepted options, so the second row still counts as giving no name and goes on.
  // Status 1 in the rows that reach the sessions comes from completes_ being false, not from a
  // refusal.
  const Case cases[] = {
      {{"/S", "/M"}, 1, true},
      {{"/S", "/M", "/T", "/C"}, 1, true},
      {{"/S", "/M", "/X"}, kUsageErrorStatus, false},
      {{"/S", "/M", "/F"}, kUsageErrorStatus, false},
      {{"/S", "/M", "/B1"}, kUsageErrorStatus, false},
      {{"/S", "/M", "/nosuch"}, kUsageErrorStatus, false},
      {{"/S", "/M", "/X", "A.TXT"}, 1, true},  // a name given: the option is only said
      {{"/R", "/M", "/X"}, 1, true},           // a receive takes the names the sender gives
      {{"/S", "/X"}, 1, true},                 // a single send of no name sends nothing
  };
  for (const Case& c : cases) {
    StartupRun run(c.arguments);
    EXPECT_EQ(run.RunToStatus(), c.status) << c.arguments.back();
    EXPECT_EQ(run.settings_at_sessions_.has_value(), c.sessions) << c.arguments.back();
    if (c.status == kUsageErrorStatus) {
      ASSERT_FALSE(run.console_.Reasons().empty());
      // In each row that expects a usage error the argument without effect is the last one, so it
      // is the text to look for in the last reason.
      EXPECT_NE(run.console_.Reasons().back().find(c.arguments.back()), std::string::npos)
          << run.console_.Reasons().back();
    }
  }
}

TEST(StartupTest, FileListHoldsFortyEntriesAndGivesBackTheRest) {
  SessionSettings settings;
  // Two entries are free. The names start at index 1, after /M, so "a" and "b" go to entries 38
  // and 39 in capitals, while "c" and "d" come back as they were typed.
  settings.FileCount = 38;
  EXPECT_EQ(AppendFileNames({"/M", "a", "b", "c", "d"}, 1, settings),
            (std::vector<std::string>{"c", "d"}));
  EXPECT_EQ(settings.FileCount, 40);
  // The entry just below the old count was never filled, and it must stay as it was: names are
  // added behind FileCount, not in the first empty place.
  EXPECT_EQ(settings.FileList[37], "");
  EXPECT_EQ(settings.FileList[38], "A");
  EXPECT_EQ(settings.FileList[39], "B");
}

TEST(StartupTest, OpusModeReadsTheControlFileBeforeTheNamesAndEmptiesTheLogAfterTheDefaults) {
  StartupRun run({"/O", "/M", "extra.txt"});
  // The hook changes the mode and the port after the options were parsed. Both must last to the
  // sessions, so the control file has to be read after ParseOptions, which resets them, and before
  // the defaults are filled in.
  run.control_file_ = [](SessionSettings& settings) {
    settings.FileList[0] = "C:\\FILES\\A.ZIP";
    settings.FileCount = 1;
    settings.ReceiveMode = false;
    settings.Port = 2;
  };
  // Replaces the recorder from the constructor to note the port and rate at the moment of the
  // call. Port 2 and 2400 show that the log step comes after the defaults; before them the rate
  // would still be 0.
  run.steps_.CreateActivityLog = [&run] {
    run.calls_.push_back("CreateActivityLog on port " + std::to_string(run.settings_.Port) +
                         " at " + std::to_string(run.settings_.BaudRate));
  };
  EXPECT_EQ(run.Run(), 1);
  EXPECT_EQ(run.calls_,
            (std::vector<std::string>{"ReadControlFile", "DetectBaudRate 2",
                                      "CreateActivityLog on port 2 at 2400", "RunSessions"}));
  ASSERT_TRUE(run.settings_at_sessions_);
  EXPECT_EQ(run.settings_at_sessions_->FileCount, 2);
  EXPECT_EQ(run.settings_at_sessions_->FileList[0], "C:\\FILES\\A.ZIP");
  // The name from the command line goes behind the control file's entry and doesn't replace it.
  EXPECT_EQ(run.settings_at_sessions_->FileList[1], "EXTRA.TXT");
  EXPECT_FALSE(run.settings_at_sessions_->ReceiveMode);
}

TEST(StartupTest, WithoutOpusModeNeitherControlFileNorLog) {
  StartupRun run({"/S", "A.TXT"});
  run.Run();
  EXPECT_EQ(run.calls_, (std::vector<std::string>{"DetectBaudRate 1", "RunSessions"}));
}

TEST(StartupTest, AControlFileStepThatEndsTheRunSkipsTheClosingLines) {
  StartupRun run({"/O"});
  // The step writes its own message and then throws, so the text expected below is the banner and
  // these two lines, with no "Transfer Aborted." and no exit code.
  run.control_file_ = [&run](SessionSettings&) {
    run.console_.WriteLine("KELVOR.CTL Does Not Exist.  Opus file transmission aborted.");
    run.console_.WriteLine();
    throw RunEnded(1);
  };
  try {
    run.Run();
    // Reached only if RunEnded was swallowed on the way. The run must pass the exception on to its
    // caller, with the status unchanged.
    FAIL() << "the run went on";
  } catch (const RunEnded& ended) {
    EXPECT_EQ(ended.Status(), 1);
  }
  std::vector<std::string> lines = kBanner;
  lines.insert(lines.end(), {"KELVOR.CTL Does Not Exist.  Opus file transmission aborted.", ""});
  EXPECT_EQ(run.console_.Text(), Transcript(lines));
  EXPECT_EQ(run.calls_, std::vector<std::string>{"ReadControlFile"});
}

TEST(StartupTest, BeginRunTakesTheStartDirectoryAndClearsTheFlags) {
  StartupRun run;
  // Each flag is first set to the opposite of what BeginRun should leave, so a flag that it didn't
  // touch fails its check. CarrierCheck is the one that must end up true.
  run.settings_.OpusMode = run.settings_.OverwriteExisting = run.settings_.BatchMode = true;
  run.settings_.UseFossil = true;
  run.settings_.CarrierCheck = false;
  run.transfer_.TransferComplete = true;
  run.state_.StopRequested = true;
  BeginRun(run.dos_, run.settings_, run.state_, run.transfer_);
  EXPECT_EQ(run.settings_.StartDirectory, run.dos_.CurrentDirectory());
  // The directory is kept in its DOS form with drive and backslash, not as the host path of the
  // temporary directory.
  EXPECT_EQ(run.settings_.StartDirectory.substr(0, 3), "C:\\");
  EXPECT_FALSE(run.settings_.OpusMode);
  EXPECT_FALSE(run.settings_.OverwriteExisting);
  EXPECT_FALSE(run.settings_.BatchMode);
  EXPECT_FALSE(run.settings_.UseFossil);
  EXPECT_TRUE(run.settings_.CarrierCheck);
  EXPECT_FALSE(run.transfer_.TransferComplete);
  EXPECT_FALSE(run.state_.StopRequested);
}

TEST(StartupTest, AFailingConsoleEndsTheRunWithAFileError) {
  StartupRun run({"/S", "A.TXT"});
  // The banner is the first thing this run writes, so the failure comes before any step. The empty
  // call list confirms that no session starts when the console can't be written to.
  run.console_.FailWrites();
  // A FileError is expected, not a RunEnded with a status, so Run is called directly.
  EXPECT_THROW(run.Run(), FileError);
  EXPECT_TRUE(run.calls_.empty());
}

}  // namespace
}  // namespace kelvor
