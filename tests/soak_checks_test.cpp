// The soak's judgements must catch the faults they are for, and a few whole soak runs must come
// out clean and the same each time.
#include "soak/soak_checks.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <cctype>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "soak/soak_run.h"
#include "support/temporary_directory.h"

namespace kelvor::soak {
namespace {

// The tests pick these by index: 0 and 1 differ in length and content, and 2 is empty, so an empty
// file that is complete can be told from one that never got its data.
const std::vector<std::string> kSent = {"HELLO WORLD", "second file", ""};

TEST(SoakChecksTest, JudgesReceivedFiles) {
  struct Case {
    const char* Name;
    std::size_t Index;
    ReceivedFile File;
    bool LineFaulted;
    FileVerdict Expected;
  };
  const std::vector<Case> cases = {
      {"complete and equal", 0, {"A", "HELLO WORLD", true}, false, FileVerdict::Intact},
      {"complete empty file", 2, {"C", "", true}, false, FileVerdict::Intact},
      {"garbled name pairs with another file",
       0,
       {"X", "second file", true},
       false,
       FileVerdict::Intact},
      {"incomplete prefix", 0, {"A", "HELLO", false}, false, FileVerdict::Prefix},
      {"incomplete but whole", 1, {"B", "second file", false}, false, FileVerdict::Prefix},
      // A failed receive removes a file into which nothing arrived.
      {"incomplete and empty", 0, {"A", "", false}, false, FileVerdict::Broken},
      {"complete but short", 0, {"A", "HELLO", true}, false, FileVerdict::Broken},
      {"complete with a duplicated block",
       0,
       {"A", "HELLO HELLO WORLD", true},
       false,
       FileVerdict::Broken},
      {"complete with a changed byte, clean line",
       0,
       {"A", "HELLO WORLE", true},
       false,
       FileVerdict::Broken},
      {"complete with a changed byte, noisy line",
       0,
       {"A", "HELLO WORLE", true},
       true,
       FileVerdict::UndetectedCorruption},
      {"incomplete with a changed byte, clean line",
       0,
       {"A", "HELXO", false},
       false,
       FileVerdict::Broken},
      {"incomplete, longer than sent",
       1,
       {"B", "second file and more", false},
       false,
       FileVerdict::Broken},
      {"created with nothing sent", 5, {"Z", "data", false}, false, FileVerdict::Broken},
  };
  for (const Case& c : cases) {
    const FileJudgement judgement = JudgeReceivedFile(kSent, c.Index, c.File, c.LineFaulted);
    EXPECT_EQ(judgement.Verdict, c.Expected) << c.Name << ": " << judgement.Detail;
  }
  EXPECT_TRUE(JudgeReceivedFile({}, 0, {"Z", "data", true}, false).Detail.find("nothing") !=
              std::string::npos);
}

TEST(SoakChecksTest, ClosingLinesMustAgreeWithTheExitStatus) {
  // Both closing lines are padded to 37 characters: 18 of text and 19 blanks here, 17 and 20 for
  // the aborted one. The padding is part of what is checked, as the last case shows.
  const std::string complete =
      "banner\r\nTransfer Complete." + std::string(19, ' ') + "\r\nExit Code: 0\r\n\r\n";
  const std::string aborted =
      "banner\r\nTransfer Aborted." + std::string(20, ' ') + "\r\nExit Code: 1\r\n\r\n";
  // A run that ends in a file error has this report in place of the closing lines, and status 2.
  const std::string file_error = "banner\r\nFile error: KELVOR.LOG: disk full\r\n";
  struct Case {
    const char* Name;
    std::string Console;
    int Status;
    bool Agrees;
  };
  const std::vector<Case> cases = {
      {"complete, 0", complete, 0, true},
      {"aborted, 1", aborted, 1, true},
      {"file error, 2", file_error, 2, true},
      {"complete, 1", complete, 1, false},
      {"aborted, 0", aborted, 0, false},
      {"closing lines after a file error", file_error + aborted, 2, false},
      {"file error without its report", aborted, 2, false},
      {"closing lines twice", aborted + aborted, 1, false},
      {"nothing after the closing lines expected", complete + "more\r\n", 0, false},
      {"no closing lines", "banner\r\n", 1, false},
      {"status no program gives", aborted, 3, false},
      {"complete line without its padding", "Transfer Complete.\r\nExit Code: 0\r\n\r\n", 0, false},
  };
  for (const Case& c : cases) {
    // An empty result means agreement; otherwise it says what is wrong.
    EXPECT_EQ(CheckClosingLines(c.Console, c.Status).empty(), c.Agrees) << c.Name;
  }
}

// The codes are three bytes long and the stream is cut in threes from its first byte, so one
// missing byte puts everything after it out of step. A cut-off last code passes if it can still
// become one: "S/" can grow into "S/B", while a lone "D" begins none.
TEST(SoakChecksTest, TheReceiverSpeaksInWholeControlCodes) {
  const auto bytes = [](std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); };
  const struct {
    // A view with an explicit length can hold a NUL. Made from the bare literal, the last case
    // would stop at "GOO", a good code, and would pass.
    std::string_view Sent;
    bool Good;
  } cases[] = {
      {"", true},
      {"GOOS/BGOOBADACKSYNS/B", true},
      {"GOOS/", true},  // the run ended in the middle of its last code
      {"GOOS/BGO\r", false},
      {"GOOACKX", false},
      {"GOOGOOD", false},
      {"OOG", false},  // out of step
      {std::string_view("GOO\0AC", 6), false},
  };
  for (const auto& c : cases) {
    const std::string wrong = CheckReceiverSpeaksInCodes(bytes(c.Sent));
    EXPECT_EQ(wrong.empty(), c.Good) << c.Sent << ": " << wrong;
  }
  // Offsets count from 0: GOO takes bytes 0 to 2, ACK 3 to 5, and X is byte 6.
  EXPECT_EQ(CheckReceiverSpeaksInCodes(bytes("GOOACKX")),
            "byte 6 of what the receiver sent begins \"X\", which is no control code");
}

// A failure's reason must name the code the trace shows sent last: the right way round passes,
// codes swapped are reported.
TEST(SoakChecksTest, AReasonMustAgreeWithTheTracesLastExchange) {
  const std::vector<std::string> run = {
      "      0.000 session 1: receive on COM1 at 9600, block size 255",
      "      0.100 send GOO",
      "      3.100 reply \"\" ended by budget, 300 steps counted",
      "      3.100 send GOO",
  };
  const auto watch = [&run](const std::string& failure) {
    TraceWatch watch;
    for (const std::string& line : run) watch.Read(line);
    watch.Read("     40.000 " + failure);
    return watch.Disagreements().size();
  };
  EXPECT_EQ(watch("receiving FOO.ZIP failed: no answer: the peer never answered our \"GOO\" "
                  "with \"ACK\", through every try"),
            0u);
  EXPECT_EQ(watch("receiving FOO.ZIP failed: no answer: the peer never answered our \"ACK\" "
                  "with \"GOO\", through every try"),
            1u);
  EXPECT_EQ(watch("receiving FOO.ZIP failed: no answer: the peer never sent a block after our "
                  "\"S/B\", through every try"),
            1u);
  EXPECT_EQ(watch("receiving FOO.ZIP failed: carrier lost: the line hung up"), 0u);
  // A batch's readiness is a code sent too.
  TraceWatch ready;
  ready.Read("      0.100 send GOO");
  ready.Read("      0.200 send S/B (ready for a header)");
  ready.Read("     40.000 receiving FOO.ZIP failed: no answer: the peer never sent a block after "
             "our \"S/B\", through every try");
  EXPECT_TRUE(ready.Disagreements().empty()) << ready.Disagreements().front();
}

TEST(SoakRunTest, SeedsDrawTheirWholePlanAndTheSameSeedTheSamePlan) {
  for (uint64_t seed = 1; seed <= 200; ++seed) {
    const SoakPlan plan = DrawSoakPlan(seed);
    const SoakPlan again = DrawSoakPlan(seed);
    EXPECT_EQ(DescribeSoakPlan(plan), DescribeSoakPlan(again)) << "seed " << seed;
    EXPECT_GE(plan.BlockSize, 40) << "seed " << seed;
    EXPECT_LE(plan.BlockSize, 255) << "seed " << seed;
    EXPECT_GE(plan.BaudRate, 300) << "seed " << seed;
    EXPECT_LE(plan.BaudRate, 115200) << "seed " << seed;
    ASSERT_FALSE(plan.Files.empty()) << "seed " << seed;
    // Together with the check for an empty list, this pins a single transfer to exactly one file
    // and a batch to one, two or three.
    EXPECT_LE(plan.Files.size(), plan.Batch ? 3u : 1u) << "seed " << seed;
    for (const SoakFile& file : plan.Files) EXPECT_LE(file.Data.size(), 20480u) << "seed " << seed;
    EXPECT_LE(plan.Cable.CorruptRate, 1e-3) << "seed " << seed;
  }
  EXPECT_NE(DescribeSoakPlan(DrawSoakPlan(1)), DescribeSoakPlan(DrawSoakPlan(2)));
}

// The mix holds every hostile peer, each in a few seeds out of a hundred.
TEST(SoakRunTest, SomeSeedsAlsoMeetAHostilePeer) {
  std::map<HostilePeer, int> kinds;
  // A kind that is never drawn still reads as 0 from the map below and fails the lower bound. The
  // bounds allow 21 to 99 seeds in a thousand for each kind.
  for (uint64_t seed = 1; seed <= 1000; ++seed) ++kinds[DrawSoakPlan(seed).Hostile];
  for (const HostilePeer kind : {HostilePeer::Flood, HostilePeer::Garbage, HostilePeer::Silence}) {
    EXPECT_GT(kinds[kind], 20) << static_cast<int>(kind);
    EXPECT_LT(kinds[kind], 100) << static_cast<int>(kind);
  }
}

// Each hostile peer against each side breaks no invariant: the program ends by itself, in time,
// with nothing reported complete that was not.
TEST(SoakRunTest, HostilePeersBreakNothing) {
  test::TemporaryDirectory root;
  for (const HostilePeer kind : {HostilePeer::Flood, HostilePeer::Garbage, HostilePeer::Silence}) {
    for (const bool faces_sender : {false, true}) {
      for (const bool batch : {false, true}) {
        // Seed 11 only fills the fields that are not set here. The loops make 3 x 2 x 2 = 12 runs,
        // each with the same file and rate.
        SoakPlan plan = DrawSoakPlan(11);
        plan.Batch = batch;
        plan.BaudRate = 19200;
        plan.Files = {{"ONE.TXT", std::string(2000, 'x')}};
        plan.Hostile = kind;
        plan.HostileFacesSender = faces_sender;
        plan.SilenceAtSeconds = 3;
        plan.SilenceSeconds = 70;
        const SoakResult result = RunSoakPlan(plan, root.Path(), false);
        for (const auto& [cause, detail] : result.Broken) {
          ADD_FAILURE() << DescribeSoakPlan(plan) << "\n" << cause << ": " << detail;
        }
      }
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(root.Path()));
}

// Some seeds draw the line errors a UART reports (framing, parity, a break), each kind.
TEST(SoakRunTest, SomeSeedsDrawLineErrors) {
  std::map<sim::FaultKind, int> kinds;
  int seeds = 0;
  for (uint64_t seed = 1; seed <= 1000; ++seed) {
    const SoakPlan plan = DrawSoakPlan(seed);
    seeds += !plan.Cable.Faults.empty();
    for (const sim::ScriptedFault& fault : plan.Cable.Faults) ++kinds[fault.Kind];
    if (!plan.Cable.Faults.empty()) {
      EXPECT_LT(plan.FaultsStopAtSeconds, 0) << "seed " << seed;
    }
  }
  EXPECT_GT(seeds, 50);
  EXPECT_LT(seeds, 200);
  for (const sim::FaultKind kind :
       {sim::FaultKind::FramingError, sim::FaultKind::ParityError, sim::FaultKind::Break}) {
    EXPECT_GT(kinds[kind], 20) << static_cast<int>(kind);
  }
}

// The soak checks what a run has left after each file the receiver ends, which its trace shows.
TEST(SoakChecksTest, SeesEachFileTheReceiverEnds) {
  struct Case {
    const char* Line;
    bool EndsAFile;
  };
  const std::vector<Case> cases = {
      {"     12.345 receiving FOO.BIN complete, 200 bytes", true},
      {"     12.345 receiving FOO.BIN failed: no answer: the peer never answered our \"GOO\" "
       "with \"ACK\", through every try",
       true},
      {"     12.345 receiving GOT.BIN abandoned after 512 bytes", true},
      {"  16750.000 receiving A FILE, COMPLETE, 3 BYTES failed: carrier lost", true},
      {"     12.345 sending FOO.BIN complete, 200 bytes", false},
      {"     12.345 sending FOO.BIN failed: carrier lost", false},
      {"     12.345 receiving FOO.BIN", false},
      {"     12.345 receiving FOO.BIN, 200 bytes", false},
      {"     12.345 receiving FOO.BIN complete, 200 bytes then more", false},
      {"     12.345 created /tmp/x/FOO.BIN", false},
      {"     12.345 send GOO", false},
      {"receiving FOO.BIN complete, 200 bytes", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(EndsAFileReceived(c.Line), c.EndsAFile) << c.Line;
}

// Some batch seeds send two files whose names differ only in case: they fold to one DOS name,
// and the receiver never creates that file twice in a run. A build that replaced the first with
// the second is reported.
TEST(SoakRunTest, NamesThatFoldToOneAreNeverReceivedTwice) {
  int drawn = 0;
  for (uint64_t seed = 1; seed <= 1000; ++seed) {
    const SoakPlan plan = DrawSoakPlan(seed);
    drawn += plan.Files.size() >= 2 && plan.Files[1].Name != plan.Files[0].Name &&
             std::equal(plan.Files[0].Name.begin(), plan.Files[0].Name.end(),
                        plan.Files[1].Name.begin(), plan.Files[1].Name.end(),
                        [](char a, char b) { return std::tolower(a) == std::tolower(b); });
  }
  EXPECT_GT(drawn, 5);
  test::TemporaryDirectory root;
  for (const bool replace : {false, true}) {
    SoakPlan plan = DrawSoakPlan(11);
    plan.Hostile = HostilePeer::None;
    plan.FaultsStopAtSeconds = -1;
    plan.Opus = false;
    plan.Replace = replace;
    plan.Batch = true;
    plan.BaudRate = 19200;
    plan.Files = {{"DATA.BIN", std::string(600, 'x')}, {"data.bin", std::string(500, 'y')}};
    plan.Cable = {};
    plan.ReceiverHostFault = HostFault::None;
    const SoakResult result = RunSoakPlan(plan, root.Path(), false);
    for (const auto& [cause, detail] : result.Broken) {
      ADD_FAILURE() << DescribeSoakPlan(plan) << "\n" << cause << ": " << detail;
    }
    EXPECT_EQ(result.FilesCompleted, 1) << DescribeSoakPlan(plan);
  }
  EXPECT_TRUE(std::filesystem::is_empty(root.Path()));
}

// The receiving host's faults, as users' machines have them: some seeds draw them, and each
// ends the receiver as it says (a full disk at every point of a batch's data, a file that cannot
// be created), with one line naming it, no empty file left and nothing of the run's replaced.
// A host whose fault breaks the rules is reported.
TEST(SoakRunTest, HostFaultsEndTheReceiverAsTheySay) {
  std::map<HostFault, int> kinds;
  for (uint64_t seed = 1; seed <= 1000; ++seed) ++kinds[DrawSoakPlan(seed).ReceiverHostFault];
  EXPECT_GT(kinds[HostFault::DiskFull], 10);
  EXPECT_GT(kinds[HostFault::CreateFails], 10);
  EXPECT_LT(kinds[HostFault::DiskFull] + kinds[HostFault::CreateFails], 150);

  test::TemporaryDirectory root;
  struct Case {
    HostFault Fault;
    int64_t Room;
    int CreateError;
  };
  const std::vector<Case> faults = {
      {HostFault::CreateFails, 0, ENOSPC}, {HostFault::CreateFails, 0, EACCES},
      {HostFault::CreateFails, 0, EROFS},  {HostFault::DiskFull, 0, 0},
      {HostFault::DiskFull, 1, 0},         {HostFault::DiskFull, 247, 0},
      {HostFault::DiskFull, 1999, 0},      {HostFault::DiskFull, 2300, 0}};
  for (const bool replace : {false, true}) {
    for (const auto& [fault, room, create_error] : faults) {
      SoakPlan plan = DrawSoakPlan(11);
      plan.Hostile = HostilePeer::None;
      plan.FaultsStopAtSeconds = -1;
      plan.Opus = false;
      plan.Batch = true;
      plan.BaudRate = 19200;
      plan.BlockSize = 255;
      plan.Files = {{"ONE.TXT", std::string(2000, 'x')}, {"TWO.BIN", std::string(700, 'y')}};
      plan.Cable = {};
      plan.Replace = replace;
      plan.ReceiverHostFault = fault;
      plan.DiskRoomBytes = room;
      plan.CreateError = create_error;
      plan.ConsoleStalls.clear();
      const SoakResult result = RunSoakPlan(plan, root.Path(), false);
      for (const auto& [cause, detail] : result.Broken) {
        ADD_FAILURE() << DescribeSoakPlan(plan) << "\n" << cause << ": " << detail;
      }
      EXPECT_NE(result.ReceiverStatus, 0) << DescribeSoakPlan(plan);
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(root.Path()));
}

// A console that stalls (a reader late or slow, a terminal stopped) holds nothing of the run and
// loses nothing of its text: some seeds draw stalls, and a run with them puts on the wire, byte
// for byte and moment for moment, what the same run without them does, and its consoles end
// whole after text waited for them.
TEST(SoakRunTest, AStalledConsoleHoldsNothingAndLosesNothing) {
  std::vector<uint64_t> stalled;
  for (uint64_t seed = 1; seed <= 1000; ++seed) {
    if (!DrawSoakPlan(seed).ConsoleStalls.empty()) stalled.push_back(seed);
  }
  EXPECT_GT(stalled.size(), 100u);
  EXPECT_LT(stalled.size(), 400u);

  test::TemporaryDirectory root;
  std::size_t most_waiting = 0;
  int judged = 0;
  for (const uint64_t seed : stalled) {
    SoakPlan plan = DrawSoakPlan(seed);
    if (plan.Hostile != HostilePeer::None || plan.FaultsStopAtSeconds >= 0 ||
        plan.BaudRate < 9600) {
      continue;  // a second run, or a slow line: nothing more to learn here, only time to spend
    }
    const SoakResult with_stalls = RunSoakPlan(plan, root.Path(), true);
    for (const auto& [cause, detail] : with_stalls.Broken) {
      ADD_FAILURE() << DescribeSoakPlan(plan) << "\n" << cause << ": " << detail;
    }
    most_waiting = std::max(most_waiting, with_stalls.MostConsoleTextWaiting);
    SoakPlan unstalled = plan;
    unstalled.ConsoleStalls.clear();
    const SoakResult without = RunSoakPlan(unstalled, root.Path(), true);
    EXPECT_EQ(with_stalls.WireLog, without.WireLog) << DescribeSoakPlan(plan);
    EXPECT_EQ(with_stalls.SenderStatus, without.SenderStatus) << DescribeSoakPlan(plan);
    EXPECT_EQ(with_stalls.ReceiverStatus, without.ReceiverStatus) << DescribeSoakPlan(plan);
    if (++judged == 8) break;
  }
  EXPECT_EQ(judged, 8);
  // The stalls held text back: the check above was not of a console that never stalled.
  EXPECT_GT(most_waiting, 0u);
  EXPECT_TRUE(std::filesystem::is_empty(root.Path()));
}

// A run whose faults stop must end in success: a line that then stays clean passes; one whose
// carrier goes after the faults stopped (a run that never gets through, as a protocol that lost
// its peer for good would) is reported.
TEST(SoakRunTest, AfterTheFaultsStopTheRunMustEndInSuccess) {
  int drawn = 0;
  // A negative value means the plan never stops its faults, so this counts the plans that do.
  for (uint64_t seed = 1; seed <= 1000; ++seed)
    drawn += DrawSoakPlan(seed).FaultsStopAtSeconds >= 0;
  EXPECT_GT(drawn, 100);
  EXPECT_LT(drawn, 500);

  test::TemporaryDirectory root;
  for (const bool silent_after : {false, true}) {
    SoakPlan plan = DrawSoakPlan(11);
    plan.Hostile = HostilePeer::None;
    plan.Batch = true;
    plan.BaudRate = 19200;
    plan.Files = {{"ONE.TXT", std::string(2000, 'x')}, {"TWO.BIN", std::string(700, 'y')}};
    // Cuts drawn with the plan would break the clean case as well, so the only carrier cut left is
    // the one added below, half a second after the faults stop.
    plan.Cable.CarrierCuts.clear();
    plan.Cable.CorruptRate = 0.002;
    plan.Cable.DropRate = 0.002;
    plan.FaultsStopAtSeconds = 2;
    if (silent_after) plan.Cable.CarrierCuts.push_back({.FromNanoseconds = sim::Milliseconds(2500)});
    const SoakResult result = RunSoakPlan(plan, root.Path(), false);
    const bool reported =
        std::any_of(result.Broken.begin(), result.Broken.end(),
                    [](const auto& broken) { return broken.first == "liveness"; });
    EXPECT_EQ(reported, silent_after) << DescribeSoakPlan(plan);
    // Without this, a run whose liveness was never judged would pass the clean case, as it reports
    // nothing either.
    EXPECT_TRUE(result.LivenessJudged);
    if (!silent_after) {
      for (const auto& [cause, detail] : result.Broken) ADD_FAILURE() << cause << ": " << detail;
    }
  }
}

TEST(SoakRunTest, WholeRunsComeOutCleanAndRepeatThemselves) {
  test::TemporaryDirectory root;
  int completed = 0;
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    const SoakPlan plan = DrawSoakPlan(seed);
    const SoakResult first = RunSoakPlan(plan, root.Path(), true);
    const SoakResult second = RunSoakPlan(plan, root.Path(), true);
    for (const auto& [cause, detail] : first.Broken) {
      ADD_FAILURE() << DescribeSoakPlan(plan) << "\n" << cause << ": " << detail;
    }
    // Two empty logs would be equal too, so the comparison below counts only if something was
    // recorded.
    EXPECT_FALSE(first.WireLog.empty()) << "seed " << seed;
    EXPECT_EQ(first.WireLog, second.WireLog) << "seed " << seed;
    EXPECT_LE(first.VirtualSeconds, first.BoundSeconds) << "seed " << seed;
    completed += first.FilesCompleted;
  }
  // Most plans have a quiet enough line for their files to get through.
  EXPECT_GT(completed, 4);
  EXPECT_TRUE(std::filesystem::is_empty(root.Path()));
}

// A clean line leaves every file complete and intact; the run leaves nothing behind.
TEST(SoakRunTest, CleanLineDeliversEveryFile) {
  test::TemporaryDirectory root;
  SoakPlan plan = DrawSoakPlan(7);
  plan.Batch = true;
  plan.Opus = true;
  plan.BaudRate = 38400;
  // An empty file, one that fits in a block, and one of 3000 bytes, which needs at least 12 blocks
  // even at the largest size of 255.
  plan.Files = {{"ONE.TXT", "first"}, {"TWO.BIN", std::string(3000, '\x5A')}, {"EMPTY", ""}};
  // Default options replace the cable drawn for seed 7, and with it whatever faults the plan held.
  plan.Cable = sim::CableOptions{};
  const SoakResult result = RunSoakPlan(plan, root.Path(), false);
  for (const auto& [cause, detail] : result.Broken) ADD_FAILURE() << cause << ": " << detail;
  EXPECT_EQ(result.FilesOffered, 3);
  EXPECT_EQ(result.FilesCompleted, 3);
  EXPECT_TRUE(result.UndetectedCorruptions.empty());
}

}  // namespace
}  // namespace kelvor::soak
