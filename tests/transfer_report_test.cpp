// What a run reports beside its console, in whole runs in simulation: the reasons of failures
// (the host puts them on standard error) and the DSZLOG lines that bulletin-board software reads.
#include "session/transfer_report.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <functional>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/control_codes.h"
#include "support/program_pair.h"

namespace kelvor::test {
namespace {

// What a reason says to do after the line fell silent or the peer gave up.
const std::string kSilentAdvice =
    "; the line fell silent or the other end gave up (its own reason says which): run both ends "
    "again";

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines of a DSZLOG file, each checked to end with CR LF.
// A path as a DSZLOG line writes it: resolved, a blank as \x20 so that the name stays one field.
std::string DszLogPath(const fs::path& path) {
  std::string logged;
  for (const char c : fs::canonical(path).string()) {
    logged += c == ' ' ? std::string("\\x20") : std::string(1, c);
  }
  return logged;
}

std::vector<std::string> LogLines(const fs::path& path) {
  const std::string text = ReadFile(path);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "a line without CR LF: " << text.substr(start);
    if (end == std::string::npos) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// A DSZLOG line with its characters per second set aside: the line with "####" in their place,
// and the number.
struct SplitLine {
  std::string Masked;
  int Cps = -1;
};
SplitLine MaskCps(const std::string& line) {
  // The first 19 characters, blanks, the number, then " cps ..." (by hand: GCC 12's std::regex
  // trips its own -Wmaybe-uninitialized under the sanitizers).
  if (line.size() < 19) return {line, -1};
  const std::size_t digits = line.find_first_not_of(' ', 19);
  if (digits == std::string::npos) return {line, -1};
  const std::size_t end = line.find_first_not_of("0123456789", digits);
  if (end == digits || end == std::string::npos || line.compare(end, 5, " cps ") != 0) {
    return {line, -1};
  }
  return {line.substr(0, 19) + "####" + line.substr(end), std::stoi(line.substr(digits, end - digits))};
}

// These tests judge the reasons alone: the lines of each file's start and end stay out (-q).
void Quiet(ProgramPair& pair) {
  pair.A().Environment.Verbosity = 0;
  pair.B().Environment.Verbosity = 0;
}

TEST(DszLogLineTest, ConventionalLayout) {
  EXPECT_EQ(DszLogLine({.Status = 'S', .Bytes = 10240, .Rate = 9600, .CharactersPerSecond = 312,
                        .Errors = 0, .FlowStops = 0, .BlockSize = 255,
                        .Path = "/srv/bbs/files/FOO.ZIP"}),
            "S  10240  9600 bps  312 cps   0 errors     0  255 /srv/bbs/files/FOO.ZIP -1");
  EXPECT_EQ(DszLogLine({.Status = 'E', .Bytes = 1234567, .Rate = 115200,
                        .CharactersPerSecond = 12345, .Errors = 1000, .FlowStops = 0,
                        .BlockSize = 40, .Path = "/a b/X"}),
            "E 1234567 115200 bps 12345 cps 1000 errors     0   40 /a\\x20b/X -1");
}

TEST(TransferReportTest, DszLogGetsALinePerFileOnBothSides) {
  ProgramPair pair;
  Quiet(pair);
  const std::string one = TestData(10240, 1);
  const std::string two = TestData(300, 2);
  WriteFile(pair.A().Directory.Path() / "FOO.ZIP", one);
  WriteFile(pair.A().Directory.Path() / "BAR.TXT", two);
  const fs::path a_log = pair.A().Directory.Path() / "a-dsz.log";
  const fs::path b_log = pair.B().Directory.Path() / "b-dsz.log";
  // An earlier run's line stays: the file is appended to.
  WriteFile(a_log, "R    100  2400 bps   80 cps   0 errors     0  255 /old/FILE -1\r\n");
  pair.A().Environment.DszLog = a_log.string();
  pair.B().Environment.DszLog = b_log.string();
  pair.Run("/S /M /B9600 FOO.ZIP BAR.TXT", "/R /M /B9600");
  ASSERT_EQ(pair.A().Status, 0);
  ASSERT_EQ(pair.B().Status, 0);

  const std::string a_dir = DszLogPath(pair.A().Directory.Path());
  const std::string b_dir = DszLogPath(pair.B().Directory.Path());
  const std::vector<std::string> a_lines = LogLines(a_log);
  const std::vector<std::string> b_lines = LogLines(b_log);
  ASSERT_EQ(a_lines.size(), 3u);
  ASSERT_EQ(b_lines.size(), 2u);
  EXPECT_EQ(a_lines[0], "R    100  2400 bps   80 cps   0 errors     0  255 /old/FILE -1");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {a_lines[1], "S  10240  9600 bps ####" " cps   0 errors     0  255 " + a_dir + "/FOO.ZIP -1"},
      {a_lines[2], "S    300  9600 bps ####" " cps   0 errors     0  255 " + a_dir + "/BAR.TXT -1"},
      {b_lines[0], "R  10240  9600 bps ####" " cps   0 errors     0  255 " + b_dir + "/FOO.ZIP -1"},
      {b_lines[1], "R    300  9600 bps ####" " cps   0 errors     0  255 " + b_dir + "/BAR.TXT -1"},
  };
  for (const auto& [line, masked] : expected) {
    const SplitLine split = MaskCps(line);
    EXPECT_EQ(split.Masked, masked);
    // Never more than the line carries, and something for every file.
    EXPECT_GT(split.Cps, 0) << line;
    EXPECT_LE(split.Cps, 960) << line;
  }
  // The long file at the protocol's pace at 9600 bit/s, a little over a second per block of 248
  // bytes with the line's time: 10240 bytes in 30 to 50 seconds.
  for (const std::string& line : {a_lines[1], b_lines[0]}) {
    EXPECT_GE(MaskCps(line).Cps, 10240 / 50) << line;
    EXPECT_LE(MaskCps(line).Cps, 10240 / 30) << line;
  }
  // The console is as it was: nothing of the reports shows there.
  EXPECT_EQ(pair.A().Console.Text().find("kelvor"), std::string::npos);
  EXPECT_TRUE(pair.A().Console.Reasons().empty());
  EXPECT_TRUE(pair.B().Console.Reasons().empty());
}

TEST(TransferReportTest, CarrierLostMidFileGivesReasonsAndFailedLines) {
  sim::CableOptions cable;
  cable.CarrierCuts.push_back({.FromNanoseconds = 8'000'000'000});
  ProgramPair pair(cable);
  Quiet(pair);
  WriteFile(pair.A().Directory.Path() / "BIG.BIN", TestData(20000, 3));
  const fs::path a_log = pair.A().Directory.Path() / "dsz.log";
  const fs::path b_log = pair.B().Directory.Path() / "dsz.log";
  pair.A().Environment.DszLog = a_log.string();
  pair.B().Environment.DszLog = b_log.string();
  pair.Run("/S /B9600 BIG.BIN", "/R /B9600 PART.BIN");
  ASSERT_EQ(pair.A().Status, 1);
  ASSERT_EQ(pair.B().Status, 1);

  const fs::path part = pair.B().Directory.Path() / "PART.BIN";
  const auto kept = static_cast<int>(fs::file_size(part));
  ASSERT_GT(kept, 0);
  ASSERT_LT(kept, 20000);
  const std::string b_path = fs::canonical(part).string();
  EXPECT_EQ(pair.B().Console.Reasons(),
            (std::vector<std::string>{
                "receiving PART.BIN failed: carrier lost: the line hung up or the peer closed the "
                "connection; the " + std::to_string(kept) + " bytes received are kept in " +
                b_path + " (remove it, or give /V, before the next try); run both ends again once "
                "the line is back"}));
  EXPECT_EQ(pair.A().Console.Reasons(),
            (std::vector<std::string>{"sending BIG.BIN failed: carrier lost: the line hung up or "
                                      "the peer closed the connection; run both ends again once "
                                      "the line is back"}));
  const std::vector<std::string> b_lines = LogLines(b_log);
  ASSERT_EQ(b_lines.size(), 1u);
  char bytes[8];
  std::snprintf(bytes, sizeof bytes, "%6d", kept);
  // The block cut in two was answered "BAD" once before the carrier's loss was seen.
  EXPECT_EQ(MaskCps(b_lines[0]).Masked,
            std::string("E ") + bytes + "  9600 bps #### cps   1 errors     0  255 " +
                DszLogPath(part) + " -1");
  const std::vector<std::string> a_lines = LogLines(a_log);
  ASSERT_EQ(a_lines.size(), 1u);
  EXPECT_EQ(a_lines[0].substr(0, 2), "E ");
  // The sender counts the bytes the receiver accepted, which are those on its disk.
  EXPECT_EQ(std::stoi(a_lines[0].substr(2, 6)), kept);
}

TEST(TransferReportTest, ReasonsOfFilesThatCouldNotBeMoved) {
  struct Case {
    const char* Name;
    std::string BArguments;
    std::function<void(ProgramSide&)> Prepare;
    std::vector<std::string> Reasons;
    int DszLines;
  };
  const std::vector<Case> cases = {
      {"exists without /V", "/R FOO.ZIP",
       [](ProgramSide& b) { WriteFile(b.Directory.Path() / "FOO.ZIP", "old"); },
       {"FOO.ZIP exists and /V was not given: not received; remove it or give /V"}, 0},
      {"cannot create: a directory of that name", "/R FOO.ZIP",
       [](ProgramSide& b) { fs::create_directory(b.Directory.Path() / "FOO.ZIP"); },
       {"cannot create FOO.ZIP: Is a directory"}, 0},
      {"arguments from KELVOR.DAT", "/R /M",
       [](ProgramSide& b) { WriteFile(b.Directory.Path() / "KELVOR.DAT", "/R\r\nFOO.ZIP\r\n"); },
       {"the arguments are taken from KELVOR.DAT in the current directory; the command line's "
        "are ignored"},
       1},
  };
  for (const Case& c : cases) {
    ProgramPair pair;
    Quiet(pair);
    WriteFile(pair.A().Directory.Path() / "FOO.ZIP", TestData(500, 4));
    c.Prepare(pair.B());
    const fs::path b_log = pair.B().Directory.Path() / "dsz.log";
    pair.B().Environment.DszLog = b_log.string();
    pair.Run("/S FOO.ZIP", c.BArguments);
    EXPECT_EQ(pair.B().Console.Reasons(), c.Reasons) << c.Name;
    EXPECT_EQ(fs::exists(b_log) ? LogLines(b_log).size() : 0u, static_cast<std::size_t>(c.DszLines))
        << c.Name;
  }
}

TEST(TransferReportTest, NoAnswerFromThePeer) {
  ProgramPair pair;
  Quiet(pair);
  WriteFile(pair.A().Directory.Path() / "FOO.ZIP", TestData(500, 5));
  const fs::path a_log = pair.A().Directory.Path() / "dsz.log";
  pair.A().Environment.DszLog = a_log.string();
  // Nothing runs on B; /C lets A start without a carrier.
  pair.Run("/S /C /B2400 FOO.ZIP", std::nullopt);
  ASSERT_EQ(pair.A().Status, 1);
  EXPECT_EQ(pair.A().Console.Reasons(),
            (std::vector<std::string>{"sending FOO.ZIP failed: no answer: the peer never answered our \"GOO\" with \"GOO\", through every try" + kSilentAdvice}));
  const std::vector<std::string> lines = LogLines(a_log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(MaskCps(lines[0]).Masked, "E      0  2400 bps #### cps   0 errors     0  255 " +
                                          DszLogPath(pair.A().Directory.Path()) +
                                          "/FOO.ZIP -1");
}

// Each exchange that gives up says which code we sent and which the peer never sent, the right
// way round: a far end that plays the other side faithfully up to one exchange and then falls
// silent, for each side.
TEST(TransferReportTest, EachExchangeThatGivesUpNamesOurCodeAndTheOneAwaited) {
  struct Step {
    std::string Await;  // what the far end waits to hear before it sends Reply (empty: a block)
    std::string Reply;
  };
  struct Case {
    const char* Name;
    std::string Arguments;
    std::vector<Step> FarEnd;  // then silence
    std::string Reason;
  };
  const std::vector<Case> cases = {
      {"the send opening", "/S FOO.ZIP", {},
       "sending FOO.ZIP failed: no answer: the peer never answered our \"GOO\" with \"GOO\", "
       "through every try" + kSilentAdvice},
      {"a block sent", "/S FOO.ZIP", {{"GOO", "GOO"}, {"ACK", "S/B"}},
       "sending FOO.ZIP failed: no answer: the peer answered the block with neither \"GOO\" nor "
       "\"BAD\"" + kSilentAdvice},
      {"the type block's closing", "/S FOO.ZIP",
       {{"GOO", "GOO"}, {"ACK", "S/B"}, {"", "GOO"}},
       "sending FOO.ZIP failed: no answer: the peer never answered our \"ACK\" with \"S/B\", "
       "through every try" + kSilentAdvice},
      {"the receive opening", "/R FOO.ZIP", {},
       "receiving FOO.ZIP failed: no answer: the peer never answered our \"GOO\" with \"ACK\", "
       "through every try"},
      {"the first block awaited", "/R FOO.ZIP", {{"GOO", "ACK"}},
       "receiving FOO.ZIP failed: no answer: the peer never sent a block after our \"S/B\", "
       "through every try"},
  };
  for (const Case& c : cases) {
    ProgramPair pair;
    Quiet(pair);
    if (c.Arguments.rfind("/S", 0) == 0) {
      WriteFile(pair.A().Directory.Path() / "FOO.ZIP", TestData(500, 5));
    }
    pair.RunAgainstPeer(c.Arguments, [&c](sim::PeerPort& peer) {
      peer.Open(9600);
      for (const Step& step : c.FarEnd) {
        // The far end answers once what it awaited has arrived and the line has paused.
        const std::string heard =
            step.Await.empty() ? std::string() : peer.ReceiveUntil(step.Await, 20000);
        ASSERT_TRUE(heard.size() >= step.Await.size() &&
                    heard.compare(heard.size() - step.Await.size(), step.Await.size(),
                                  step.Await) == 0)
            << c.Name << ": heard " << heard;
        peer.ReceiveUntilQuiet(150);
        peer.Send(step.Reply);
      }
      peer.ReceiveUntilQuiet(60000);
    });
    EXPECT_EQ(pair.A().Status, 1) << c.Name;
    const std::vector<std::string> reasons = pair.A().Console.Reasons();
    ASSERT_EQ(reasons.size(), 1u) << c.Name;
    // A receiver goes on to say what is left of the file, and then what to do.
    const std::string said = reasons[0].substr(0, reasons[0].find("; nothing arrived: "));
    EXPECT_EQ(said, c.Reason) << c.Name;
    EXPECT_TRUE(reasons[0].ends_with(kSilentAdvice)) << reasons[0];
  }
}

// The failures that gave no reason or one that misled: each side that fails gives one line that
// says what happened and what to do.
TEST(TransferReportTest, FailuresOutsideTheExchangesSayWhatHappenedAndWhatToDo) {
  struct Case {
    const char* Name;
    std::optional<std::string> A;  // arguments on each side; nothing: no program there
    std::optional<std::string> B;
    std::function<void(ProgramPair&)> Prepare;
    std::string AReason;  // the whole line; empty: A does not fail
    // B's whole line; "{B}" stands for B's start directory as the host names it: a received
    // name is shown by its host path, never by the directory's DOS form ("C:\TMP\...").
    std::string BReason;
  };
  const std::vector<Case> cases = {
      {"no file named to send", "/S /C", std::nullopt, [](ProgramPair&) {},
       "no file to send was named: give its name after the options", ""},
      {"a batch receive that never gets a header", "/R /M /C", std::nullopt, [](ProgramPair&) {},
       "no batch header came within 30 s: start the sender with /S /M while the receiver waits",
       ""},
      {"a batch stopped at a file that exists", "/S /M FOO.ZIP BAR.ZIP", "/R /M",
       [](ProgramPair& pair) {
         WriteFile(pair.A().Directory.Path() / "FOO.ZIP", TestData(300, 1));
         WriteFile(pair.A().Directory.Path() / "BAR.ZIP", TestData(300, 2));
         WriteFile(pair.B().Directory.Path() / "FOO.ZIP", "old");
       },
       "sending FOO.ZIP failed: no answer: the peer never answered our \"GOO\" with \"GOO\", "
       "through every try; the receiver never took the file up: its reason says why (a file that "
       "exists there needs /V), and the rest of the batch is not sent",
       "{B}/FOO.ZIP exists and /V was not given: not received, and the rest of the batch is lost "
       "with it (the sender cannot go past a file the receiver does not take); remove it or give "
       "/V"},
  };
  for (const Case& c : cases) {
    ProgramPair pair;
    Quiet(pair);
    c.Prepare(pair);
    pair.Run(c.A, c.B);
    const std::vector<std::string> a_reasons = pair.A().Console.Reasons();
    if (c.AReason.empty()) {
      EXPECT_EQ(pair.A().Status, 0) << c.Name;
    } else {
      EXPECT_EQ(pair.A().Status, 1) << c.Name;
      EXPECT_EQ(a_reasons, std::vector<std::string>{c.AReason}) << c.Name;
    }
    if (!c.B) continue;
    const std::vector<std::string> b_reasons = pair.B().Console.Reasons();
    EXPECT_EQ(pair.B().Status, 1) << c.Name;
    ASSERT_EQ(b_reasons.size(), 1u) << c.Name;
    std::string expected = c.BReason;
    expected.replace(expected.find("{B}"), 3, pair.B().Directory.Path().string());
    EXPECT_EQ(b_reasons[0], expected) << c.Name;
  }
}

// A batch header that breaks off says so, and what to do.
TEST(TransferReportTest, ABrokenBatchHeaderSaysSo) {
  ProgramPair pair;
  Quiet(pair);
  pair.RunAgainstPeer("/R /M /B2400", [](sim::PeerPort& peer) {
    peer.Open(2400);
    peer.Wait(100);
    peer.Send("\t\t\t\r");
    peer.ReceiveUntilQuiet(2000);
  });
  EXPECT_EQ(pair.A().Status, 1);
  EXPECT_EQ(pair.A().Console.Reasons(),
            std::vector<std::string>{
                "the batch header was broken off (it announced no name): send the batch again"});
}

// The transfer's outcome stands when its DSZLOG line cannot be written: the closing lines and
// the status are the transfer's, and the log's failure is a reason.
TEST(TransferReportTest, ADszLogThatCannotBeWrittenLeavesTheOutcomeAsItWas) {
  ProgramPair pair;
  Quiet(pair);
  WriteFile(pair.A().Directory.Path() / "FOO.ZIP", TestData(300, 6));
  pair.A().Environment.DszLog = (pair.A().Directory.Path() / "missing" / "dsz.log").string();
  pair.Run("/S FOO.ZIP", "/R FOO.ZIP");
  EXPECT_EQ(pair.A().Status, 0);
  const std::vector<std::string> screen = pair.A().Screen();
  ASSERT_GE(screen.size(), 3u);
  EXPECT_EQ(screen[screen.size() - 3], kCompleteLine);
  ASSERT_EQ(pair.A().Console.Reasons().size(), 1u);
  EXPECT_EQ(pair.A().Console.Reasons()[0].rfind("DSZLOG line not written: ", 0), 0u);
  EXPECT_NE(pair.A().Console.Reasons()[0].find("dsz.log"), std::string::npos);
}

// Beside the console, unless quiet: each file's start (a send's size and estimate) and end (bytes,
// time and rate), and with -v each retry and its cause.
TEST(TransferReportTest, FileLinesAndRetriesFollowTheVerbosity) {
  for (const int verbosity : {0, 1, 2}) {
    SCOPED_TRACE(verbosity);
    sim::CableOptions cable;
    cable.Seed = 5;
    cable.CorruptRate = 0.002;
    ProgramPair pair(cable);
    pair.A().Environment.Verbosity = static_cast<int8_t>(verbosity);
    pair.B().Environment.Verbosity = static_cast<int8_t>(verbosity);
    WriteFile(pair.A().Directory.Path() / "FOO.ZIP", TestData(6000, 3));
    pair.Run("/S /B9600 FOO.ZIP", "/R /B9600 FOO.ZIP");
    ASSERT_EQ(pair.B().Status, 0);
    const std::vector<std::string>& sent = pair.A().Console.Reasons();
    const std::vector<std::string>& received = pair.B().Console.Reasons();
    const auto retries = [](const std::vector<std::string>& lines) {
      return std::count_if(lines.begin(), lines.end(),
                           [](const std::string& line) { return line.rfind("retry ", 0) == 0; });
    };
    if (verbosity == 0) {
      EXPECT_TRUE(sent.empty());
      EXPECT_TRUE(received.empty());
      continue;
    }
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent.front().rfind("sending FOO.ZIP: 6000 bytes, about ", 0), 0u) << sent.front();
    EXPECT_EQ(sent.back().rfind("FOO.ZIP: 6000 bytes in ", 0), 0u) << sent.back();
    EXPECT_EQ(received.front(), "receiving FOO.ZIP");
    EXPECT_EQ(received.back().rfind("FOO.ZIP: 6000 bytes in ", 0), 0u) << received.back();
    // Each side's retries as its console shows them, one "Retry" each.
    const auto shown = [](const std::string& text) {
      int64_t count = 0;
      for (std::size_t at = 0; (at = text.find("Retry ", at)) != std::string::npos; ++at) ++count;
      return count;
    };
    const int64_t shown_sent = shown(pair.A().Console.Text());
    const int64_t shown_received = shown(pair.B().Console.Text());
    ASSERT_GT(shown_sent + shown_received, 0) << "the line's noise must make retries";
    EXPECT_EQ(retries(sent), verbosity == 2 ? shown_sent : 0);
    EXPECT_EQ(retries(received), verbosity == 2 ? shown_received : 0);
  }
}

TEST(TransferReportTest, TheStandardPaceCountsEndingsBlocksAndPacedBytes) {
  // One block of 248 data bytes, unpaced: 17 endings, the opening wait and three endings a
  // block; the receiver's end closes such a line, which cuts the closing's 10 s short.
  EXPECT_DOUBLE_EQ(StandardPaceSeconds(248, 255, 9600, false, false), 1.7 + 3.5 + 0.3);
  // Paced, the closing's tries are waited out.
  EXPECT_DOUBLE_EQ(StandardPaceSeconds(248, 255, 9600, true, false),
                   1.7 + 3.5 + 10 + 0.3 + 264 * 10.0 / 9600);
  // Paced at 9600 bit/s: each block's bytes and codes at 1.04 ms a byte.
  EXPECT_NEAR(StandardPaceSeconds(2480, 255, 9600, true, false),
              1.7 + 3.5 + 10 + 10 * (0.3 + 264 * 10.0 / 9600), 1e-9);
  // A batch adds its header's fixed waits, and its receiver runs on past a file, so the closing
  // is waited out on any line; an empty file still sends one block.
  EXPECT_DOUBLE_EQ(StandardPaceSeconds(0, 40, 2400, false, true), 1.7 + 3.5 + 10 + 9 + 0.3);
}

// Turbo on a line without a pace: each turnaround is the shortest guard and the host's hand-over,
// whatever rate /B names; the file's bytes cost nothing of their own.
TEST(TransferReportTest, TheTurboPaceOfALineWithoutAPaceCountsTurnarounds) {
  const double turnaround = 0.0003 + 0.0002;
  for (const int32_t rate : {2400, 115200}) {
    EXPECT_NEAR(TurboPaceSeconds(2480, 255, rate, false, false),
                0.1 + 15 * turnaround + 10 * 3 * turnaround, 1e-9)
        << rate;
  }
  EXPECT_NEAR(TurboPaceSeconds(0, 255, 9600, false, true),
              0.1 + 15 * turnaround + 3 * turnaround + turnaround, 1e-9);
}

// The estimate a sender gives is honest: over sizes, rates and block sizes, standard and turbo,
// single and batch, it is within a quarter of what the sender then takes (in simulation, whose
// cable paces every byte at the line's rate, with no host in the way).
TEST(TransferReportTest, TheEstimateIsWithinAQuarterOfTheSendersTime) {
  const struct {
    int Size;
    int32_t Rate;
    int16_t BlockSize;
    bool Turbo;
    bool Batch;
  } cases[] = {
      {300, 2400, 255, false, false},   {300, 2400, 255, true, false},
      {6000, 9600, 255, false, false},  {6000, 9600, 255, true, false},
      {6000, 9600, 40, true, false},    {20000, 115200, 255, false, false},
      {20000, 115200, 255, true, false}, {20000, 115200, 128, true, true},
      {3000, 19200, 255, false, true},  {60000, 38400, 255, true, false},
  };
  for (const auto& c : cases) {
    ProgramPair pair;
    Quiet(pair);
    WriteFile(pair.A().Directory.Path() / "FOO.ZIP", TestData(c.Size, 7));
    const std::string common = std::string(c.Batch ? " /M" : "") + (c.Turbo ? " /T" : "") +
                               " /B" + std::to_string(c.Rate);
    pair.Run("/S /Z" + std::to_string(c.BlockSize) + common + " FOO.ZIP",
             "/R" + common + (c.Batch ? "" : " FOO.ZIP"));
    ASSERT_EQ(pair.A().Status, 0);
    const double estimate =
        c.Turbo ? TurboPaceSeconds(c.Size, c.BlockSize, c.Rate, true, c.Batch)
                : StandardPaceSeconds(c.Size, c.BlockSize, c.Rate, true, c.Batch);
    const double took = pair.A().EndedAtSeconds;
    EXPECT_GT(estimate, 0.75 * took) << c.Size << " bytes at " << c.Rate << (c.Turbo ? " /T" : "")
                                     << (c.Batch ? " /M" : "") << ": " << estimate << " s for " << took;
    EXPECT_LT(estimate, 1.25 * took) << c.Size << " bytes at " << c.Rate << (c.Turbo ? " /T" : "")
                                     << (c.Batch ? " /M" : "") << ": " << estimate << " s for " << took;
  }
}

}  // namespace
}  // namespace kelvor::test
