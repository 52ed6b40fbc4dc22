// The sending side in whole runs against a receiving program: single sends, batch sends of names
// and patterns, the empty list, and what each end shows and keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/printable_text.h"
#include "support/program_pair.h"

namespace kelvor {
namespace {

using test::ProgramPair;
using Lines = std::vector<std::string>;

// The status line as the transfer leaves it: the count and 16 blanks.
std::string FinalStatus(std::size_t size) {
  return "Bytes Transferred: " + std::to_string(size) + std::string(16, ' ');
}

// What the sending side shows for one file of a batch at 9600 bit/s; small files estimate 0.
Lines BatchFileSent(const std::string& shown_name, std::size_t size) {
  return {"Filename: " + shown_name,
          "File Size: " + std::to_string(size),
          "Est. Time: 0 Min(s)",
          "",
          "",
          "Waiting For Receiver to Get Ready . . .",
          "",
          FinalStatus(size),
          "",
          ""};
}

Lines SessionReport(const std::string& kind, int rate, bool send) {
  Lines lines = {"", "Kelvor " + kind + " Session Beginning.", "Communications Port: 1",
                 "Baud Rate: " + std::to_string(rate)};
  if (send) lines.push_back("Block Size: 255");
  return lines;
}

// A receiving session's report. After a received file the status line is still open (it ends
// with a carriage return alone), and the report's first line end closes it.
Lines ReceiveReport(bool after_status) {
  Lines lines = SessionReport("Multi-File Receive", 9600, false);
  if (after_status) lines.erase(lines.begin());
  return lines;
}

// The receiving side's lines for one file of a batch, named in the start directory.
Lines BatchFileReceived(const std::string& path, std::size_t size, bool after_status) {
  Lines lines = ReceiveReport(after_status);
  test::Append(lines, {"", "Filename: " + path, FinalStatus(size)});
  return lines;
}

Lines EndOfBatchReceived(bool after_status) {
  Lines lines = ReceiveReport(after_status);
  test::Append(lines,
               {"", "End of transmission.", "", "", test::kCompleteLine, "Exit Code: 0", ""});
  return lines;
}

TEST(SendingSide, SingleSendAndSingleReceive) {
  ProgramPair pair;
  const std::string data = test::TestData(1000, 1);
  pair.A().Directory.WriteFile("data.bin", data);
  pair.Run("/S /B2400 DATA.BIN", "/R /B2400 OUT.BIN");

  const std::string statuses =
      "Bytes Transferred: 0                \r"
      "Bytes Transferred: 0                \r"
      "Bytes Transferred: 248                \r"
      "Bytes Transferred: 496                \r"
      "Bytes Transferred: 744                \r"
      "Bytes Transferred: 992                \r"
      "Bytes Transferred: 1000                \r";
  const std::string banner = test::ConsoleText(test::BannerLines());
  EXPECT_EQ(pair.A().Console.Text(),
            banner +
                "\r\nKelvor Send Session Beginning.\r\nCommunications Port: 1\r\n"
                "Baud Rate: 2400\r\nBlock Size: 255\r\nFilename: DATA.BIN\r\n"
                "File Size: 1000\r\nEst. Time: 1 Min(s)\r\n\r\n\r\n"
                "Bytes Transferred: Synchronizing\r" +
                statuses + "\r\n\r\n\r\n" + test::kCompleteLine + "\r\nExit Code: 0\r\n\r\n");
  EXPECT_EQ(pair.B().Console.Text(),
            banner +
                "\r\nKelvor Receive Session Beginning.\r\nCommunications Port: 1\r\n"
                "Baud Rate: 2400\r\nFilename: OUT.BIN\r\n\r\n" +
                statuses + test::kCompleteLine + "\r\nExit Code: 0\r\n\r\n");
  EXPECT_EQ(pair.A().Status, 0);
  EXPECT_EQ(pair.B().Status, 0);
  EXPECT_EQ(pair.B().Directory.ReadFile("OUT.BIN"), data);
}

TEST(SendingSide, SingleSendOfAPatternSendsTheFirstMatchOnly) {
  ProgramPair pair;
  pair.A().Directory.WriteFile("files/b.txt", test::TestData(300, 2));
  pair.A().Directory.WriteFile("files/a.txt", test::TestData(200, 3));
  pair.A().Directory.WriteFile("files/c.doc", test::TestData(100, 4));
  pair.Run("/S /B9600 FILES\\*.TXT", "/R /B9600 GOT.TXT");

  Lines expected = SessionReport("Send", 9600, true);
  test::Append(expected, {"Filename: FILES\\A.TXT", "File Size: 200", "Est. Time: 0 Min(s)", "", "",
                          FinalStatus(200), "", "", test::kCompleteLine, "Exit Code: 0", ""});
  EXPECT_EQ(pair.A().ScreenAfterBanner(), expected);
  EXPECT_EQ(pair.A().Status, 0);
  EXPECT_EQ(pair.B().Status, 0);
  EXPECT_EQ(pair.B().Directory.ReadFile("GOT.TXT"), test::TestData(200, 3));
}

TEST(SendingSide, BatchOfNamesAndPatterns) {
  ProgramPair pair;
  pair.A().Directory.WriteFile("a.txt", test::TestData(300, 5));
  pair.A().Directory.WriteFile("B.TXT", test::TestData(40, 6));
  pair.A().Directory.WriteFile("notes", test::TestData(500, 7));
  pair.A().Directory.WriteFile("data.bin", test::TestData(20, 8));
  pair.Run("/S /M /B9600 *.TXT NONE.X NOTES", "/R /M /B9600");

  Lines sent = SessionReport("Multi-File Send", 9600, true);
  // The search yields names in byte order, capitals first.
  test::Append(sent, BatchFileSent("B.TXT", 40));
  test::Append(sent, BatchFileSent("A.TXT", 300));
  test::Append(sent, SessionReport("Multi-File Send", 9600, true));
  test::Append(sent, {"Unable to locate: NONE.X", ""});
  test::Append(sent, SessionReport("Multi-File Send", 9600, true));
  test::Append(sent, BatchFileSent("NOTES", 500));
  test::Append(sent, {test::kCompleteLine, "Exit Code: 0", ""});
  EXPECT_EQ(pair.A().ScreenAfterBanner(), sent);
  EXPECT_EQ(pair.A().Status, 0);

  const std::string start = pair.B().DosStartDirectory();
  Lines received = BatchFileReceived(start + "\\B.TXT", 40, false);
  test::Append(received, BatchFileReceived(start + "\\A.TXT", 300, true));
  // A name without a dot is used as it came, type suffix and all, without a "Filename: " line.
  test::Append(received, ReceiveReport(true));
  received.push_back(FinalStatus(500));
  test::Append(received, EndOfBatchReceived(true));
  EXPECT_EQ(pair.B().ScreenAfterBanner(), received);
  EXPECT_EQ(pair.B().Status, 0);

  EXPECT_EQ(pair.B().Files(), (Lines{"A.TXT", "B.TXT", "NOTES"}));
  EXPECT_EQ(pair.B().Directory.ReadFile("A.TXT"), test::TestData(300, 5));
  EXPECT_EQ(pair.B().Directory.ReadFile("B.TXT"), test::TestData(40, 6));
  EXPECT_EQ(pair.B().Directory.ReadFile("NOTES"), test::TestData(500, 7));
}

TEST(SendingSide, BatchWhoseLastEntryMatchesNothingEndsWithStatusOne) {
  ProgramPair pair;
  pair.A().Directory.WriteFile("A.TXT", test::TestData(100, 9));
  pair.Run("/S /M /B9600 A.TXT NONE.X", "/R /M /B9600");

  Lines sent = SessionReport("Multi-File Send", 9600, true);
  test::Append(sent, BatchFileSent("A.TXT", 100));
  test::Append(sent, SessionReport("Multi-File Send", 9600, true));
  test::Append(sent, {"Unable to locate: NONE.X", "", test::kAbortedLine, "Exit Code: 1", ""});
  EXPECT_EQ(pair.A().ScreenAfterBanner(), sent);
  EXPECT_EQ(pair.A().Status, 1);
  // The receiver still gets the marker after the last session.
  EXPECT_EQ(pair.B().Status, 0);
  EXPECT_EQ(pair.B().Directory.ReadFile("A.TXT"), test::TestData(100, 9));
}

TEST(SendingSide, EmptyBatchListSendsEveryFile) {
  ProgramPair pair;
  pair.A().Directory.WriteFile("x.txt", test::TestData(60, 10));
  pair.A().Directory.WriteFile("y", test::TestData(70, 11));
  pair.Run("/S /M /B9600", "/R /M /B9600");

  Lines sent = SessionReport("Multi-File Send", 9600, true);
  test::Append(sent, BatchFileSent("X.TXT", 60));
  test::Append(sent, BatchFileSent("Y", 70));
  test::Append(sent, {test::kCompleteLine, "Exit Code: 0", ""});
  EXPECT_EQ(pair.A().ScreenAfterBanner(), sent);
  EXPECT_EQ(pair.A().Status, 0);
  EXPECT_EQ(pair.B().Status, 0);
  EXPECT_EQ(pair.B().Files(), (Lines{"X.TXT", "Y"}));
  EXPECT_EQ(pair.B().Directory.ReadFile("Y"), test::TestData(70, 11));
}

// The header's type suffix follows the file: text extensions after the first dot give ",s",
// which the receiver's 8.3 shaping drops, anything else ",p", which a short extension keeps.
// The names the headers of a batch announced on the wire from A to B, each with its suffix.
Lines AnnouncedNames(ProgramPair& pair) {
  Lines names;
  const std::vector<uint8_t> bytes = pair.Simulation().Log().Sent(sim::Direction::AToB);
  const std::string wire(bytes.begin(), bytes.end());
  for (std::size_t at = wire.find("\t\t\t"); at != std::string::npos;
       at = wire.find("\t\t\t", at + 3)) {
    names.push_back(wire.substr(at + 3, wire.find_first_of("\r\x04", at + 3) - at - 3));
  }
  return names;
}

TEST(SendingSide, TypeSuffixTravelsInTheHeader) {
  ProgramPair pair;
  pair.A().Directory.WriteFile("r.doc", "doc");
  pair.A().Directory.WriteFile("s.seq", "seq");
  pair.A().Directory.WriteFile("t.c", "c source");
  pair.A().Directory.WriteFile("u.txt.z", "packed");
  pair.Run("/S /M /B9600", "/R /M /B9600");

  EXPECT_EQ(AnnouncedNames(pair), (Lines{"R.DOC,s", "S.SEQ,s", "T.C,p", "U.TXT.Z,p", ""}));
  EXPECT_EQ(pair.B().Files(), (Lines{"R.DOC", "S.SEQ", "T.C", "U.TXT"}));
  EXPECT_EQ(pair.B().Status, 0);
}

// A batch into a start directory whose path holds UTF-8 letters and a blank, as every
// non-English user's downloads do: every file is taken, shaped into it and shown as it is.
TEST(SendingSide, ABatchLandsInAStartDirectoryOfUtf8LettersAndABlank) {
  ProgramPair pair;
  pair.A().Directory.WriteFile("foo.txt", "foo");
  pair.A().Directory.WriteFile("bar.doc", "bar!");
  pair.B().StartIn = "Загрузки ß";
  std::filesystem::create_directories(pair.B().StartPath());
  const std::string start = pair.B().DosStartDirectory();
  pair.Run("/S /M /B9600 foo.txt bar.doc", "/R /M /B9600");

  EXPECT_EQ(pair.A().Status, 0);
  EXPECT_EQ(pair.B().Status, 0);
  EXPECT_EQ(pair.B().Files(), (Lines{"Загрузки ß/BAR.DOC", "Загрузки ß/FOO.TXT"}));
  EXPECT_EQ(pair.B().Directory.ReadFile("Загрузки ß/FOO.TXT"), "foo");
  Lines expected = BatchFileReceived(start + "\\FOO.TXT", 3, false);
  test::Append(expected, BatchFileReceived(start + "\\BAR.DOC", 4, true));
  test::Append(expected, EndOfBatchReceived(true));
  EXPECT_EQ(pair.B().ScreenAfterBanner(), expected);
  // Standard error names the file by its host path, beside the console's DOS form.
  EXPECT_EQ(pair.B().Console.Reasons().at(0),
            "receiving " + (pair.B().StartPath() / "FOO.TXT").string());
}

// Between two Linux ends with --keep-names, a UTF-8 name travels and is stored as it is.
TEST(SendingSide, KeptNamesTravelInUtf8) {
  ProgramPair pair;
  pair.A().Directory.WriteFile("Übersicht.txt", "overview");
  pair.A().Environment.KeepNames = true;
  pair.B().Environment.KeepNames = true;
  pair.Run("/S /M /B9600 Übersicht.txt", "/R /M /B9600");

  EXPECT_EQ(AnnouncedNames(pair), (Lines{"Übersicht.txt,s", ""}));
  EXPECT_EQ(pair.B().Status, 0);
  EXPECT_EQ(pair.B().Files(), Lines{"Übersicht.txt"});
  EXPECT_EQ(pair.B().Directory.ReadFile("Übersicht.txt"), "overview");
  const Lines screen = pair.B().ScreenAfterBanner();
  EXPECT_NE(std::find(screen.begin(), screen.end(),
                      "Filename: " + pair.B().DosStartDirectory() + "\\Übersicht.txt"),
            screen.end());
}

// A DOS-style end reads names in code page 437: MÜLLER.TXT is announced as "M", 9Ah, "LLER.TXT"
// where the receiver keeps DOS names, and as the host spells it to one that keeps names as sent;
// either way the receiver stores it in UTF-8, and both ends show it in UTF-8.
TEST(SendingSide, ADosNameTravelsInCodePage437AndIsStoredInUtf8) {
  const struct {
    bool sender_keeps;
    bool receiver_keeps;
    const char* announced;
  } cases[] = {
      {false, false, "M\x9A" "LLER.TXT,s"},
      {false, true, "M\x9A" "LLER.TXT,s"},
      {true, false, "MÜLLER.TXT,s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.announced + std::string(c.receiver_keeps ? " to a receiver keeping names" : ""));
    ProgramPair pair;
    pair.A().Directory.WriteFile("MÜLLER.TXT", "Müller");
    pair.A().Environment.KeepNames = c.sender_keeps;
    pair.B().Environment.KeepNames = c.receiver_keeps;
    pair.Run("/S /M /B9600 MÜLLER.TXT", "/R /M /B9600");

    EXPECT_EQ(AnnouncedNames(pair), (Lines{c.announced, ""}));
    EXPECT_EQ(pair.A().Status, 0);
    EXPECT_EQ(pair.B().Status, 0);
    EXPECT_EQ(pair.B().Files(), Lines{"MÜLLER.TXT"});
    const Lines sent = pair.A().ScreenAfterBanner();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "Filename: MÜLLER.TXT"), sent.end());
    Lines expected = BatchFileReceived(pair.B().DosStartDirectory() + "\\MÜLLER.TXT", 7, false);
    test::Append(expected, EndOfBatchReceived(true));
    EXPECT_EQ(pair.B().ScreenAfterBanner(), expected);
  }
}

// A name with no place in code page 437 travels as the host spells it, even to a DOS-style end.
TEST(SendingSide, ANameWithoutPlaceInTheCodePageTravelsAsItIs) {
  ProgramPair pair;
  pair.A().Directory.WriteFile("Отчёт.txt", "report");
  pair.Run("/S /M /B9600 Отчёт.txt", "/R /M /B9600");
  EXPECT_EQ(AnnouncedNames(pair), (Lines{"Отчёт.TXT,s", ""}));
  EXPECT_EQ(pair.B().Status, 0);
  EXPECT_EQ(pair.B().Files(), Lines{"Отчёт.TXT"});
}

// A local file whose name holds a terminal's escape sequences, a lone 8-bit CSI or a CSI in
// UTF-8 is shown on the sending side only escaped: on the console, in the reasons, in the trace,
// the DSZLOG line and the activity log. (The first cannot be opened, as no DOS name holds a
// control; the receiver stores the second's byte as the DOS letter it is, and refuses the third.)
TEST(SendingSide, LocalNamesAreShownAsSafelyAsReceivedOnes) {
  const struct {
    std::string local;
    std::string shown;       // in capitals, as the console shows it
    std::string host_shown;  // as the host spells it, as the trace and DSZLOG show it
    bool opened;
    bool received;
  } cases[] = {
      {"A\x1B]2;owned\x07\x1B[2J.TXT", "A\\x1B]2;OWNED\\x07\\x1B[2J.TXT",
       "A\\x1B]2;owned\\x07\\x1B[2J.TXT", false, false},
      {"B\x9B" "2J.TXT", "B\\x9B2J.TXT", "B\\x9B2J.TXT", true, true},
      {"C\xC2\x9B" "2J.TXT", "C\\xC2\\x9B2J.TXT", "C\\xC2\\x9B2J.TXT", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    ProgramPair pair;
    pair.A().Directory.WriteFile(c.local, "data");
    pair.A().KeepTrace = true;
    const std::filesystem::path dsz_log = pair.A().Directory.Path() / "dsz.log";
    pair.A().Environment.DszLog = dsz_log.string();
    pair.A().Directory.WriteFile("KELVOR.CTL", "BAUD 9600\r\nSEND *.TXT\r\n");
    pair.Run("/O /M", "/R /M /B9600");

    const Lines screen = pair.A().ScreenAfterBanner();
    EXPECT_NE(std::find(screen.begin(), screen.end(), "Filename: " + c.shown), screen.end())
        << test::ConsoleText(screen);
    std::string everything = pair.A().Console.Text();
    for (const std::string& reason : pair.A().Console.Reasons()) everything += reason + "\n";
    for (const std::string& line : pair.A().Trace) everything += line + "\n";
    if (c.opened) everything += pair.A().Directory.ReadFile("dsz.log");
    everything += pair.A().Directory.ReadFile("KELVOR.LOG");
    std::replace_if(everything.begin(), everything.end(),
                    [](char ch) { return ch == '\r' || ch == '\n'; }, ' ');
    EXPECT_TRUE(IsPrintableText(everything)) << EscapeUnprintable(everything);
    EXPECT_EQ(pair.A().Directory.ReadFile("KELVOR.LOG"),
              c.received ? "Sent " + c.shown + ",s 4\r\n" : "");
    EXPECT_EQ(pair.B().Files(), c.received ? Lines{"B¢2J.TXT"} : Lines{});
    if (!c.opened) {
      EXPECT_NE(everything.find("cannot open " + c.host_shown), std::string::npos) << everything;
      continue;
    }
    EXPECT_NE(pair.A().Directory.ReadFile("dsz.log").find(c.host_shown + " -1"), std::string::npos)
        << pair.A().Directory.ReadFile("dsz.log");
    const std::string traced = "batch header for " + c.host_shown;
    EXPECT_NE(std::count_if(pair.A().Trace.begin(), pair.A().Trace.end(),
                            [&](const std::string& line) {
                              return line.size() >= traced.size() &&
                                     line.compare(line.size() - traced.size(), traced.size(),
                                                  traced) == 0;
                            }),
              0);
  }
}

}  // namespace
}  // namespace kelvor
