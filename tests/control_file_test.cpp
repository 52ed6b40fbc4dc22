// The Opus control file: which lines set what, and the run that ends when the file is missing.
#include "session/control_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "machine/dos/dos_services.h"
#include "session/run_ended.h"
#include "support/captured_console.h"
#include "support/program_pair.h"
#include "support/temporary_directory.h"

namespace kelvor {
namespace {

using test::CapturedConsole;
using test::TemporaryDirectory;

// Checks how a control file turns into session settings, and how a run ends when the file does not
// open or names too many files. Most tests write KELVOR.CTL into a temporary directory, build a
// DosServices on that directory and a captured console, call ReadControlFile and then look at the
// settings or at the RunEnded it throws. The table rows start from settings already filled in,
// because what is there beforehand decides which lines of the file still count. The last two tests
// run the whole program, to show that such an ending comes before any log or line traffic.
struct ControlFileCase {
  const char* name = "";
  std::string text = {};
  // Zero means not yet set, so a PORT line may fill it; any other value has to survive the file.
  // With 3 here and "PORT 2" in the text, the row expects 3. The rate works the same way.
  PortNumber port_before = 0;
  int32_t rate_before = 0;
  // A row that leaves out receive_before and receive starts in receive mode and expects to stay
  // there, so a row with SEND lines alone must state .receive = false.
  bool receive_before = true;
  PortNumber port = 0;
  int32_t rate = 0;
  bool receive = true;
  std::vector<std::string> entries = {};
};

// Ends every line with CR LF, the last one too. Rows about other line ends, Ctrl-Z or an
// unfinished last line therefore write their text out directly.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The third argument is a count, not the last number: Numbered("GET", 41, 5) gives "GET F41.ZIP"
// to "GET F45.ZIP".
std::vector<std::string> Numbered(const char* keyword, int first, int count) {
  std::vector<std::string> lines;
  for (int i = first; i < first + count; ++i) {
    lines.push_back(std::string(keyword) + " F" + std::to_string(i) + ".ZIP");
  }
  return lines;
}

// The values that Numbered's lines should leave in the list, so its names must stay spelt exactly
// as they are there.
std::vector<std::string> Entries(int first, int count) {
  std::vector<std::string> entries = {};
  for (int i = first; i < first + count; ++i) entries.push_back("F" + std::to_string(i) + ".ZIP");
  return entries;
}

// Some rows rest on arithmetic. 65538 is 65536 + 2, so its low 16 bits give port 2, while $1C200
// is 115200 and must come through whole, which needs more than 16 bits. A value of zero counts as
// unset, so in the row with "PORT 0" the later "PORT 4" still takes effect.
std::vector<ControlFileCase> Cases() {
  // SEND and GET share one list in file order, and the last of them decides the mode: three SEND
  // lines and a GET give four entries and receive mode.
  std::vector<std::string> sends_then_get = Numbered("SEND", 1, 3);
  sends_then_get.push_back("GET F4.ZIP");
  const std::string long_value(100, 'N');
  // The line is 265 characters long. Cut to 255 it still carries 250 of the value, which the limit
  // for an entry then brings down to 80.
  const std::string long_line = "SEND " + std::string(260, 'L');

  // "PORT " and 251 blanks make 256 characters, so the 3 is character 257 and falls outside the
  // 255 that are kept. Only blanks remain as the value, and the row expects the port to stay 0.
  const std::string blanks_then_three = "PORT " + std::string(251, ' ') + "3";

  // Designated fields: what the command line gave first (port_before, rate_before,
  // receive_before) and what the settings hold afterwards.
  return {
      {.name = "port, rate and one file to send with /S",
       .text = Lines({"PORT 2", "BAUD 2400", "SEND C:\\FILES\\A.ZIP"}),
       .receive_before = false,
       .port = 2,
       .rate = 2400,
       .receive = false,
       .entries = {"C:\\FILES\\A.ZIP"}},
      {.name = "/P3 wins over the file, whose rate still counts",
       .text = Lines({"PORT 2", "BAUD 2400", "SEND C:\\FILES\\A.ZIP"}),
       .port_before = 3,
       .receive_before = false,
       .port = 3,
       .rate = 2400,
       .receive = false,
       .entries = {"C:\\FILES\\A.ZIP"}},
      {.name = "a valid /B wins over the file",
       .text = Lines({"BAUD 2400"}),
       .rate_before = 9600,
       .rate = 9600},
      {.name = "lower case lines",
       .text = Lines({"port 2", "send a.zip"}),
       .port = 2,
       .receive = false,
       .entries = {"A.ZIP"}},
      {.name = "a line without a blank is ignored", .text = Lines({"PORT2", "BAUD2400"})},
      {.name = "two blanks keep a blank in the value",
       .text = Lines({"SEND  A.ZIP"}),
       .receive = false,
       .entries = {" A.ZIP"}},
      {.name = "a rate of 38400", .text = Lines({"BAUD 38400"}), .rate = 38400},
      {.name = "a rate in hexadecimal at its full width",
       .text = Lines({"BAUD $1C200"}),
       .rate = 115200},
      {.name = "40 SEND lines fill the list",
       .text = Lines(Numbered("SEND", 1, 40)),
       .receive = false,
       .entries = Entries(1, 40)},
      {.name = "SEND lines and then a GET receive",
       .text = Lines(sends_then_get),
       .receive_before = false,
       .entries = Entries(1, 4)},
      {.name = "a GET after /S receives",
       .text = Lines({"GET NEW.ZIP"}),
       .receive_before = false,
       .entries = {"NEW.ZIP"}},
      {.name = "values that do not parse, and zero, leave port and rate open",
       .text = Lines({"PORT X", "PORT 0", "BAUD 2400 ", "BAUD 0", "PORT 4", "BAUD 1200"}),
       .port = 4,
       .rate = 1200},
      {.name = "the first non-zero PORT and BAUD win",
       .text = Lines({"PORT 2", "PORT 3", "BAUD 300", "BAUD 9600"}),
       .port = 2,
       .rate = 300},
      {.name = "PORT takes the low 16 bits", .text = Lines({"PORT 65538"}), .port = 2},
      {.name = "port and rate get no range test here",
       .text = Lines({"PORT 9", "BAUD -5"}),
       .port = 9,
       .rate = -5},
      {.name = "TIME and unknown keywords have no effect",
       .text = Lines({"TIME 30", "FOO BAR", "SENDX A"}),
       .receive_before = false,
       .receive = false},
      {.name = "an entry keeps 80 characters",
       .text = Lines({"SEND " + long_value}),
       .receive = false,
       .entries = {std::string(80, 'N')}},
      {.name = "a line keeps 255 characters",
       .text = Lines({long_line, blanks_then_three}),
       .receive = false,
       .entries = {std::string(80, 'L')}},
      {.name = "Ctrl-Z ends the file",
       .text = "PORT 2\r\nSEND A.ZIP\x1A\r\nSEND B.ZIP\r\nBAUD 300\r\n",
       .port = 2,
       .receive = false,
       .entries = {"A.ZIP"}},
      {.name = "line feeds alone and a last line without an end",
       .text = "PORT 2\nSEND A.ZIP\nGET B.ZIP",
       .receive_before = false,
       .port = 2,
       .entries = {"A.ZIP", "B.ZIP"}},
      {.name = "an empty file", .text = "", .receive_before = false, .receive = false},
  };
}

TEST(ReadControlFile, EveryKindOfLine) {
  for (const ControlFileCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each row, so no control file or setting carries over from the row
    // before.
    TemporaryDirectory directory;
    CapturedConsole console;
    DosServices dos(console, {}, directory.Path(), [] {});
    directory.WriteFile("KELVOR.CTL", c.text);
    SessionSettings settings;
    // These three must be set before the call, since ReadControlFile weighs the file's lines
    // against them.
    settings.Port = c.port_before;
    settings.BaudRate = c.rate_before;
    settings.ReceiveMode = c.receive_before;

    ReadControlFile(dos, settings);

    EXPECT_EQ(settings.Port, c.port);
    EXPECT_EQ(settings.BaudRate, c.rate);
    EXPECT_EQ(settings.ReceiveMode, c.receive);
    // An ASSERT, because the loop below indexes FileList by the expected count. When it fails it
    // leaves the whole test, so the rows after it do not run.
    ASSERT_EQ(settings.FileCount, static_cast<int16_t>(c.entries.size()));
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(settings.FileList[i], c.entries[i]) << "entry " << i + 1;
    }
    // Lines that are ignored or do not parse are passed over silently, and values that are cut
    // short bring no message either.
    EXPECT_EQ(console.Text(), "");
  }
}

TEST(ReadControlFile, FoundInAnyLetterCase) {
  TemporaryDirectory directory;
  CapturedConsole console;
  DosServices dos(console, {}, directory.Path(), [] {});
  // The host file is in lower case while the other tests write it in capitals, so on a
  // case-sensitive file system the file is found only if the lookup ignores case.
  directory.WriteFile("kelvor.ctl", "PORT 3\r\n");
  SessionSettings settings;
  ReadControlFile(dos, settings);
  EXPECT_EQ(settings.Port, 3);
}

// Missing or there but not opening: the message, an empty line, status 1.
TEST(ReadControlFile, FileThatDoesNotOpenEndsTheRunWithStatusOne) {
  const struct {
    const char* name;
    // Prepares the directory before DosServices is built on it; the "missing" case deliberately
    // does nothing.
    std::function<void(TemporaryDirectory&)> make;
  } cases[] = {
      {"missing", [](TemporaryDirectory&) {}},
      {"a directory", [](TemporaryDirectory& d) { d.MakeDirectory("KELVOR.CTL"); }},
      {"no read permission",
       [](TemporaryDirectory& d) {
         // The text is valid, so if the file did open, the call would return normally and reach
         // the ADD_FAILURE below.
         d.WriteFile("KELVOR.CTL", "PORT 2\r\n");
         std::filesystem::permissions(d.Path() / "KELVOR.CTL", std::filesystem::perms::none);
       }},
  };
  for (const auto& c : cases) {
    if (std::string(c.name) == "no read permission" && ::geteuid() == 0) continue;  // root reads
    TemporaryDirectory directory;
    c.make(directory);
    CapturedConsole console;
    DosServices dos(console, {}, directory.Path(), [] {});
    SessionSettings settings;
    try {
      ReadControlFile(dos, settings);
      // Records the failure without leaving the test, so the console and log checks below still
      // run for this case.
      ADD_FAILURE() << c.name << ": the run went on";
    } catch (const RunEnded& ended) {
      EXPECT_EQ(ended.Status(), 1) << c.name;
    }
    // All three cases give the same text, whatever kept the file from opening. The second CR LF is
    // the empty line.
    EXPECT_EQ(console.Text(),
              "KELVOR.CTL Does Not Exist.  Opus file transmission aborted.\r\n\r\n")
        << c.name;
    EXPECT_FALSE(directory.Exists("KELVOR.LOG")) << c.name;
  }
}

// More SEND and GET lines than the list holds: a usage error that names what would be left out,
// whatever the lines past the fortieth are, never a run that does a part of the file.
TEST(ReadControlFile, MoreEntriesThanTheListHoldsIsAUsageError) {
  std::vector<std::string> forty_then_gets = Numbered("SEND", 1, 40);
  // The list is already full when the first GET comes, so these lines show that GET counts towards
  // the limit just as SEND does.
  for (const std::string& line : Numbered("GET", 41, 5)) forty_then_gets.push_back(line);
  std::vector<std::string> forty_one = Numbered("GET", 1, 41);
  // Makes 42 lines with only 41 entries. The expected message says 41, so a PORT line in the
  // middle must not be counted or shift which name is left out.
  forty_one.insert(forty_one.begin() + 20, "PORT 2");
  const struct {
    const char* name;
    std::string text;
    // At most five left-out names are spelt out. 45 entries leave exactly five over, so nothing
    // follows them; 100 leave 60, which gives five names "and 55 more".
    std::string reason;
  } cases[] = {
      {"45 SEND lines", Lines(Numbered("SEND", 1, 45)),
       "KELVOR.CTL names 45 files in its SEND and GET lines, more than the 40 a run takes; "
       "left out would be: F41.ZIP F42.ZIP F43.ZIP F44.ZIP F45.ZIP; nothing is done"},
      {"GET lines after 40 SEND lines", Lines(forty_then_gets),
       "KELVOR.CTL names 45 files in its SEND and GET lines, more than the 40 a run takes; "
       "left out would be: F41.ZIP F42.ZIP F43.ZIP F44.ZIP F45.ZIP; nothing is done"},
      {"41 GET lines among others", Lines(forty_one),
       "KELVOR.CTL names 41 files in its SEND and GET lines, more than the 40 a run takes; "
       "left out would be: F41.ZIP; nothing is done"},
      {"many more", Lines(Numbered("SEND", 1, 100)),
       "KELVOR.CTL names 100 files in its SEND and GET lines, more than the 40 a run takes; "
       "left out would be: F41.ZIP F42.ZIP F43.ZIP F44.ZIP F45.ZIP and 55 more; nothing is done"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryDirectory directory;
    CapturedConsole console;
    DosServices dos(console, {}, directory.Path(), [] {});
    directory.WriteFile("KELVOR.CTL", c.text);
    SessionSettings settings;
    try {
      ReadControlFile(dos, settings);
      ADD_FAILURE() << "the run went on";
    } catch (const RunEnded& ended) {
      // Status 2 sets this usage error apart from status 1, which stands for a file that does not
      // open.
      EXPECT_EQ(ended.Status(), 2);
    }
    // Comparing the whole list also proves that the reason is given once and nothing else is
    // reported.
    EXPECT_EQ(console.Reasons(), std::vector<std::string>{c.reason});
  }
}

// The whole program: a control file over the list's 40 names ends the run with status 2 before
// the line is used or the activity log is begun.
TEST(ReadControlFile, OpusRunWithTooManyEntriesDoesNothing) {
  test::ProgramPair pair;
  pair.A().Directory.WriteFile("KELVOR.CTL", Lines(Numbered("SEND", 1, 45)));
  for (int i = 1; i <= 45; ++i) {
    // All 45 files exist, so a missing file cannot be what stops the run.
    pair.A().Directory.WriteFile("F" + std::to_string(i) + ".ZIP", "data");
  }
  pair.Run("/O /S", std::nullopt);
  EXPECT_EQ(pair.A().Status, 2);
  EXPECT_FALSE(pair.A().Directory.Exists("KELVOR.LOG"));
  EXPECT_TRUE(pair.Simulation().Log().Entries().empty()) << "the line was used";
  // Must come before the index below, which would be invalid if no reason had been given.
  ASSERT_EQ(pair.A().Console.Reasons().size(), 1u);
  EXPECT_NE(pair.A().Console.Reasons()[0].find("left out would be: F41.ZIP"), std::string::npos)
      << pair.A().Console.Reasons()[0];
}

// The whole program: the message, status 1, and neither closing lines nor a log.
TEST(ReadControlFile, OpusRunWithoutTheFileEndsAfterTheMessage) {
  test::ProgramPair pair;
  // No control file is written first. The A.TXT on the command line does not make up for it.
  pair.Run("/O /S A.TXT", std::nullopt);
  std::vector<std::string> expected = test::BannerLines();
  expected.push_back("KELVOR.CTL Does Not Exist.  Opus file transmission aborted.");
  // Becomes the empty line after the message. The comparison is exact, so any further output would
  // fail it.
  expected.push_back("");
  EXPECT_EQ(pair.A().Console.Text(), test::ConsoleText(expected));
  EXPECT_EQ(pair.A().Status, 1);
  // The directory must end up with no files at all, which covers the log as well.
  EXPECT_EQ(pair.A().Files(), std::vector<std::string>{});
  EXPECT_TRUE(pair.Simulation().Log().Entries().empty());
}

}  // namespace
}  // namespace kelvor
