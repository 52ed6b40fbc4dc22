// The sending side in whole runs against a receiving program: single sends, batch sends of names
// and patterns, the empty list, and what each end shows and keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
TEST(SendingSide, TypeSuffixTravelsInTheHeader) {
  ProgramPair pair;
  pair.A().Directory.WriteFile("r.doc", "doc");
  pair.A().Directory.WriteFile("s.seq", "seq");
  pair.A().Directory.WriteFile("t.c", "c source");
  pair.A().Directory.WriteFile("u.txt.z", "packed");
  pair.Run("/S /M /B9600", "/R /M /B9600");

  std::string headers;
  const std::vector<uint8_t> bytes = pair.Simulation().Log().Sent(sim::Direction::AToB);
  const std::string wire(bytes.begin(), bytes.end());
  for (std::size_t at = wire.find("\t\t\t"); at != std::string::npos;
       at = wire.find("\t\t\t", at + 3)) {
    headers += wire.substr(at + 3, wire.find_first_of("\r\x04", at + 3) - at - 3) + " ";
  }
  EXPECT_EQ(headers, "R.DOC,s S.SEQ,s T.C,p U.TXT.Z,p  ");
  EXPECT_EQ(pair.B().Files(), (Lines{"R.DOC", "S.SEQ", "T.C", "U.TXT"}));
  EXPECT_EQ(pair.B().Status, 0);
}

}  // namespace
}  // namespace kelvor
