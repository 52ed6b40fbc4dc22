/*
 * Runs the program's start-up from first argument to exit status, with rate detection, the control
 * file, the activity log and the sessions replaced by recorders. Arguments come from KELVOR.DAT or
 * else the command line; options are parsed, Opus mode reads its control file, file names are
 * appended and defaults filled in before the sessions begin, and the closing lines follow. Most
 * tests set up a StartupRun, call Run once, then compare the console text, the order of recorded
 * calls and the settings as the sessions found them. Others call the argument, option and
 * file-list functions directly.
 */
#include "session/startup.h"

#include <gtest/gtest.h>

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

// Every whole run that gets past its first write shows these lines first, so the expected
// transcripts start from a copy of them.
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
  // The key wait is replaced by a callback that writes "<key>" to the same console, so a
  // transcript shows where the program waited and how often. dos_ is built from console_ and
  // directory_, which must therefore be declared before it.
  explicit StartupRun(std::vector<std::string> command_line = {})
      : dos_(console_, std::move(command_line), directory_.Path(),
             [this] { console_.Write("<key>"); }) {
    // The steps capture this object, and one test adds its own, so a run must stay where it was
    // built until Run returns.
    steps_.DetectBaudRate = [this](PortNumber port) {
      calls_.push_back("DetectBaudRate " + std::to_string(port));
      return detected_rate_;
    };
    steps_.ReadControlFile = [this] {
      calls_.push_back("ReadControlFile");
      // Calling an empty std::function throws, so a test that sets no control file gets a step
      // that is only recorded.
      if (control_file_) control_file_(settings_);
    };
    steps_.CreateActivityLog = [this] { calls_.push_back("CreateActivityLog"); };
    steps_.RunSessions = [this] {
      calls_.push_back("RunSessions");
      // The copy fixes the settings at the moment the sessions would start; later changes to
      // settings_ do not reach it.
      settings_at_sessions_ = settings_;
      transfer_.TransferComplete = completes_;
    };
  }

  // Returns the exit status: 0 if the transfer was completed, 1 if not. An exception from a step
  // or the console comes through to the test.
  int Run() { return RunWholeProgram(dos_, settings_, state_, transfer_, steps_); }

  TemporaryDirectory directory_;
  CapturedConsole console_;
  DosServices dos_;
  SessionSettings settings_;
  SessionState state_;
  TransferState transfer_;
  StartupSteps steps_;
  std::vector<std::string> calls_;
  // What rate detection answers. 0 stands for no usable rate and leads to the default of 2400.
  int32_t detected_rate_ = 0;
  // Handed to the transfer state by RunSessions. It starts false, so a test that doesn't set it
  // ends with status 1 even when nothing went wrong before the sessions.
  bool completes_ = false;
  std::function<void(SessionSettings&)> control_file_;
  // Stays empty if the sessions were never reached, so a test has to check it before it reads the
  // settings.
  std::optional<SessionSettings> settings_at_sessions_;
};

// Having no arguments skips everything after parsing: the help is shown after one key press, no
// recorder is called, and the run closes as an aborted transfer with status 1.
TEST(StartupTest, NoArgumentsShowsTheHelpScreenAndEndsAborted) {
  StartupRun run;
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
  EXPECT_EQ(run.console_.Text(), Transcript(lines));
  EXPECT_TRUE(run.calls_.empty()) << "no session, no rate detection";
}

// The run without arguments supplies the expected text, so the help screen is spelled out in one
// test only. "/?" counts wherever it stands among the options, even after a valid one, but parsing
// stops at the first file name, and after that it is just another name.
TEST(StartupTest, QuestionMarkAmongTheOptionsShowsTheHelpScreenAsNoArgumentsDo) {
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
  file_name.Run();
  // No rate was given, so port 1 is asked for one; reaching RunSessions shows that the late "/?"
  // brought no help screen.
  EXPECT_EQ(file_name.calls_, (std::vector<std::string>{"DetectBaudRate 1", "RunSessions"}));
  EXPECT_EQ(file_name.settings_at_sessions_->FileList[0], "FILE.TXT");
}

// Only the transfer state decides between the two endings. The rate is given, so detection is not
// called and RunSessions is the one recorded step.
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
    StartupRun run({"/S", "/P2", "/B2400", "REPORT.TXT"});
    run.completes_ = c.completes;
    EXPECT_EQ(run.Run(), c.status) << "completes " << c.completes;
    std::vector<std::string> lines = kBanner;
    lines.insert(lines.end(), c.closing.begin(), c.closing.end());
    EXPECT_EQ(run.console_.Text(), Transcript(lines)) << "completes " << c.completes;
    EXPECT_EQ(run.calls_, std::vector<std::string>{"RunSessions"}) << "completes " << c.completes;
  }
}

// Each bad value gets its message and a blank line, and parsing goes on, so the /S after them
// still counts. The fields stay ungiven and take their defaults: port 1, 2400 because detection
// answers 0, and block size 255. Status 1 comes from the transfer that was not completed, not from
// the messages.
TEST(StartupTest, InvalidValuesAreReportedAndTheRunGoesOn) {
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
  EXPECT_EQ(run.console_.Text(), Transcript(lines));
  ASSERT_TRUE(run.settings_at_sessions_);
  EXPECT_EQ(run.settings_at_sessions_->Port, 1);
  EXPECT_EQ(run.settings_at_sessions_->BaudRate, 2400);
  EXPECT_EQ(run.settings_at_sessions_->BlockSize, 255);
  EXPECT_FALSE(run.settings_at_sessions_->ReceiveMode);
}

// The default values are what ParseOptions leaves when an option is absent or invalid: 0 for port,
// rate and block size means not given, to be filled in later. A case therefore names only what it
// changes.
struct OptionCase {
  std::string name;
  std::vector<std::string> arguments;
  // Index of the first argument that is not an option, which is also what ParseOptions returns. It
  // equals the number of arguments if no file name follows.
  std::size_t first_file_name;
  PortNumber port = 0;
  int32_t rate = 0;
  int16_t block_size = 0;
  bool receive = true;
  bool carrier_check = true;
  bool batch = false;
  bool opus = false;
  bool overwrite = false;
  // Expected messages without the blank line that follows each of them.
  std::vector<std::string> messages = {};
};

// The option chain: bounds, first match, letter case, later over earlier, and where file names
// begin.
TEST(StartupTest, OptionChain) {
  // /P, /B and /Z match by their first two characters and take the rest as a value, so /PORT is a
  // bad port; the other options must match whole, so /R2 and /SEND are passed over. Rates are read
  // in 32 bits: 65836 stays itself, while 16 bits would leave 65836 - 65536 = 300. Block sizes are
  // kept in 16 bits, so 65576 - 65536 = 40 is accepted. A $ marks hexadecimal: 2580h = 8192 + 1280
  // + 128 = 9600.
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
      {.name = "passed over without a word",
       .arguments = {"/R2", "/F", "/X", "/", "/SEND", "/MV"},
       .first_file_name = 6},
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
                    "\"/Z1\" Invalid Block Size."}},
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
    // None of these four values is what parsing starts from, so a field that was not reset would
    // show in every case that doesn't give its option.
    settings.Port = 4;  // ParseOptions starts from nothing given
    settings.BaudRate = 300;
    settings.BlockSize = 99;
    settings.ReceiveMode = false;
    EXPECT_EQ(ParseOptions(c.arguments, settings, console), c.first_file_name) << c.name;
    EXPECT_EQ(settings.Port, c.port) << c.name;
    EXPECT_EQ(settings.BaudRate, c.rate) << c.name;
    EXPECT_EQ(settings.BlockSize, c.block_size) << c.name;
    EXPECT_EQ(settings.ReceiveMode, c.receive) << c.name;
    EXPECT_EQ(settings.CarrierCheck, c.carrier_check) << c.name;
    EXPECT_EQ(settings.BatchMode, c.batch) << c.name;
    EXPECT_EQ(settings.OpusMode, c.opus) << c.name;
    EXPECT_EQ(settings.OverwriteExisting, c.overwrite) << c.name;
    // No case sets this flag, not even the one that passes /F.
    EXPECT_FALSE(settings.UseFossil) << c.name;
    std::vector<std::string> lines;
    // The braces add two lines for each message: the message itself and the blank one after it.
    for (const std::string& message : c.messages) lines.insert(lines.end(), {message, ""});
    EXPECT_EQ(console.Text(), Transcript(lines)) << c.name;
  }
}

// Each line gives one argument. Leading blanks go, blanks inside and at the end stay, and a line
// with nothing left is skipped. Ctrl-Z ends the file only as the first character that is not a
// blank; later in a line it belongs to the argument.
TEST(StartupTest, ArgumentFileRules) {
  struct Case {
    std::string name;
    std::string file_name;
    std::string text;
    std::vector<std::string> arguments;
  };
  // Five arguments more than are kept, so the list must stop after ARG20.
  std::string twenty_five;
  std::vector<std::string> first_twenty;
  for (int i = 1; i <= 25; ++i) {
    twenty_five += "ARG" + std::to_string(i) + "\r\n";
    if (i <= 20) first_twenty.push_back("ARG" + std::to_string(i));
  }
  const std::string long_line(300, 'L');
  // Two string literals stand side by side after some of the \x1a escapes because B is a
  // hexadecimal digit and would otherwise be read as part of the escape. In the case with four
  // blanks before 300 letters, the result still holds 255 letters, so the blanks are dropped
  // before the count.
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
      {"only 20 of 25", "KELVOR.DAT", twenty_five, first_twenty},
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
    // The command line differs from every expected list. If it were used in place of the file, the
    // case would fail, also for the empty file, where no arguments at all are expected.
    DosServices dos(console, {"/S", "COMMAND.TXT"}, directory.Path(), {});
    EXPECT_EQ(ReadArguments(dos), c.arguments) << c.name;
  }
}

// The limits of the argument file hold here as well: of 25 arguments the first 20 are kept, and
// the one of 300 characters is cut to 255.
TEST(StartupTest, CommandLineWhenThereIsNoArgumentFile) {
  TemporaryDirectory directory;
  CapturedConsole console;
  std::vector<std::string> command_line;
  for (int i = 1; i <= 25; ++i) command_line.push_back("A" + std::to_string(i));
  command_line[1] = std::string(300, 'X');
  DosServices dos(console, command_line, directory.Path(), {});
  std::vector<std::string> expected(command_line.begin(), command_line.begin() + 20);
  expected[1].resize(255);
  EXPECT_EQ(ReadArguments(dos), expected);
}

// The file is there, so it replaces the command line although it holds no arguments, and an empty
// list leads to the help screen.
TEST(StartupTest, BlankArgumentFileGivesTheHelpScreenDespiteTheCommandLine) {
  StartupRun run({"/S", "A.TXT"});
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
         // The file asks to receive and the command line to send, so ReceiveMode below tells which
         // of the two was used.
         d.WriteFile("KELVOR.DAT", "/R\r\n");
         std::filesystem::permissions(d.Path() / "KELVOR.DAT", std::filesystem::perms::none);
       }},
  };
  for (const auto& c : cases) {
    StartupRun run({"/S", "A.TXT"});
    c.make(run.directory_);
    // Permissions do not stop root from reading the file, so the case proves nothing there and is
    // left out.
    if (std::string(c.name) == "no read permission" && ::geteuid() == 0) continue;  // root reads
    // The recorded sessions do not complete the transfer, hence 1; that the run got as far as the
    // sessions is what the next check shows.
    EXPECT_EQ(run.Run(), 1) << c.name;
    EXPECT_EQ(run.calls_, (std::vector<std::string>{"DetectBaudRate 1", "RunSessions"})) << c.name;
    ASSERT_TRUE(run.settings_at_sessions_.has_value()) << c.name;
    EXPECT_FALSE(run.settings_at_sessions_->ReceiveMode) << c.name;
    EXPECT_EQ(run.settings_at_sessions_->FileCount, 1) << c.name;
    EXPECT_EQ(run.settings_at_sessions_->FileList[0], "A.TXT") << c.name;
  }
}

TEST(StartupTest, FileListAndDefaults) {
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    // What the recorder answers if it is asked; the case with a given rate sets 9600 here to show
    // that the answer isn't used.
    int32_t detected_rate;
    std::vector<std::string> files;
    PortNumber port;
    int32_t rate;
    int16_t block_size;
    std::vector<std::string> calls;
  };
  // Names are put in capitals and cut to 80 characters. Without /M only the first is kept; with
  // it, or from a batch, all of them are. Detection is asked about the port chosen by then, so /P3
  // gives "DetectBaudRate 3", and its 9600 is used, while an answer of 0 leaves 2400.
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
      {"names cut to 80 characters",
       {"/M", std::string(100, 'n')},
       0,
       {std::string(80, 'N')},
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
    // The list has a fixed size; only its first FileCount entries count, and the rest must stay
    // out of the comparison.
    std::vector<std::string> files(settings.FileList.begin(),
                                   settings.FileList.begin() + settings.FileCount);
    EXPECT_EQ(files, c.files) << c.name;
    EXPECT_EQ(settings.Port, c.port) << c.name;
    EXPECT_EQ(settings.BaudRate, c.rate) << c.name;
    EXPECT_EQ(settings.BlockSize, c.block_size) << c.name;
    EXPECT_EQ(run.calls_, c.calls) << c.name;
  }
}

// With 38 entries taken and four names to add, only "a" and "b" find room, in capitals, at 38 and
// 39; "c" and "d" are dropped without an error. The 1 passed as first name skips "/M", and entry
// 37 shows that what stood before is not touched.
TEST(StartupTest, FileListHoldsFortyEntries) {
  SessionSettings settings;
  settings.FileCount = 38;
  AppendFileNames({"/M", "a", "b", "c", "d"}, 1, settings);
  EXPECT_EQ(settings.FileCount, 40);
  EXPECT_EQ(settings.FileList[37], "");
  EXPECT_EQ(settings.FileList[38], "A");
  EXPECT_EQ(settings.FileList[39], "B");
}

TEST(StartupTest, OpusModeReadsTheControlFileBeforeTheNamesAndEmptiesTheLogAfterTheDefaults) {
  StartupRun run({"/O", "/M", "extra.txt"});
  // Plays the part of the control file. Its values reappear later in the run: port 2 in the
  // detection call, the file as entry 0 with "extra.txt" appended behind it, and sending although
  // no /S was given.
  run.control_file_ = [](SessionSettings& settings) {
    settings.FileList[0] = "C:\\FILES\\A.ZIP";
    settings.FileCount = 1;
    settings.ReceiveMode = false;
    settings.Port = 2;
  };
  // Replaces the plain recorder to note port and rate as they are when the log is created. "at
  // 2400" proves that the default rate was already in place, so the log step may rely on complete
  // settings.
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
  EXPECT_EQ(run.settings_at_sessions_->FileList[1], "EXTRA.TXT");
  EXPECT_FALSE(run.settings_at_sessions_->ReceiveMode);
}

// The counterpart of the test above: the same chain without /O goes straight from the names to
// detection and the sessions.
TEST(StartupTest, WithoutOpusModeNeitherControlFileNorLog) {
  StartupRun run({"/S", "A.TXT"});
  run.Run();
  EXPECT_EQ(run.calls_, (std::vector<std::string>{"DetectBaudRate 1", "RunSessions"}));
}

// RunEnded has to leave RunWholeProgram uncaught and with its status unchanged. If it were taken
// for an ordinary failed transfer, "Transfer Aborted." would follow the step's own message. The
// recorded calls show that no detection, log or session came after it.
TEST(StartupTest, AControlFileStepThatEndsTheRunSkipsTheClosingLines) {
  StartupRun run({"/O"});
  run.control_file_ = [&run](SessionSettings&) {
    run.console_.WriteLine("KELVOR.CTL Does Not Exist.  Opus file transmission aborted.");
    run.console_.WriteLine();
    throw RunEnded(1);
  };
  try {
    run.Run();
    // Reached only if Run returned; without it a missing exception would go unnoticed here.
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
  // Each flag starts as the opposite of what BeginRun must leave, so none can pass by its initial
  // value. CarrierCheck is the one that is switched on, not off.
  run.settings_.OpusMode = run.settings_.OverwriteExisting = run.settings_.BatchMode = true;
  run.settings_.UseFossil = true;
  run.settings_.CarrierCheck = false;
  run.transfer_.TransferComplete = true;
  run.state_.StopRequested = true;
  BeginRun(run.dos_, run.settings_, run.state_, run.transfer_);
  EXPECT_EQ(run.settings_.StartDirectory, run.dos_.CurrentDirectory());
  // The temporary directory has to appear as a DOS path on drive C, not as the host's path.
  EXPECT_EQ(run.settings_.StartDirectory.substr(0, 3), "C:\\");
  EXPECT_FALSE(run.settings_.OpusMode);
  EXPECT_FALSE(run.settings_.OverwriteExisting);
  EXPECT_FALSE(run.settings_.BatchMode);
  EXPECT_FALSE(run.settings_.UseFossil);
  EXPECT_TRUE(run.settings_.CarrierCheck);
  EXPECT_FALSE(run.transfer_.TransferComplete);
  EXPECT_FALSE(run.state_.StopRequested);
}

// The first write is part of the banner, so the error ends the run before any step is called. It
// comes out as a FileError, not as an exit status.
TEST(StartupTest, AFailingConsoleEndsTheRunWithAFileError) {
  StartupRun run({"/S", "A.TXT"});
  run.console_.FailWrites();
  EXPECT_THROW(run.Run(), FileError);
  EXPECT_TRUE(run.calls_.empty());
}

}  // namespace
}  // namespace kelvor
