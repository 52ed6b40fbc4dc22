// Every moment a line can fail, in whole runs in simulation: the carrier cut, or the line falling
// silent with the carrier still up, at each of many moments from before the opening to after the
// end. Whatever the moment, each side that fails says why in exactly one line, with the cause the
// protocol recorded where it gave up (never a guess), and leaves on disk only what arrived.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_pair.h"

namespace kelvor::test {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.rfind(prefix, 0) == 0;
}

enum class Fault { CarrierCut, Silence };
// A single file, or a batch of two.
enum class Mode { Single, Batch };

struct Outcome {
  int SenderStatus = -1;
  int ReceiverStatus = -1;
  std::vector<std::string> SenderReasons;
  std::vector<std::string> ReceiverReasons;
  bool Received = false;  // GOT.BIN (in a batch FOO.BIN) is on the receiver's disk
  std::string ReceivedData;
  bool SecondReceived = false;  // in a batch, BAR.BIN
  std::string SecondData;
  double EndedAtSeconds = 0;  // the receiver's end (the sender's closing waits come after)
};

const std::string kData = TestData(2000, 7);
const std::string kSecondData = TestData(700, 8);

Outcome RunWith(Mode mode, Fault fault, uint64_t at_nanoseconds, bool faulty) {
  sim::CableOptions cable;
  if (faulty && fault == Fault::CarrierCut) {
    cable.CarrierCuts.push_back({.FromNanoseconds = at_nanoseconds});
  } else if (faulty) {
    cable.Silences.push_back({.FromNanoseconds = at_nanoseconds, .UntilNanoseconds = kNeverNanoseconds});
  }
  ProgramPair pair(cable);
  pair.A().Environment.Verbosity = 0;
  pair.B().Environment.Verbosity = 0;
  std::ofstream(pair.A().Directory.Path() / "FOO.BIN", std::ios::binary) << kData;
  std::ofstream(pair.A().Directory.Path() / "BAR.BIN", std::ios::binary) << kSecondData;
  if (mode == Mode::Single) {
    pair.Run("/S /B115200 FOO.BIN", "/R /B115200 GOT.BIN");
  } else {
    pair.Run("/S /M /B115200 FOO.BIN BAR.BIN", "/R /M /B115200");
  }
  Outcome outcome;
  outcome.SenderStatus = pair.A().Status.value_or(-1);
  outcome.ReceiverStatus = pair.B().Status.value_or(-1);
  outcome.SenderReasons = pair.A().Console.Reasons();
  outcome.ReceiverReasons = pair.B().Console.Reasons();
  const fs::path got = pair.B().Directory.Path() / (mode == Mode::Single ? "GOT.BIN" : "FOO.BIN");
  outcome.Received = fs::exists(got);
  if (outcome.Received) outcome.ReceivedData = ReadFile(got);
  const fs::path second = pair.B().Directory.Path() / "BAR.BIN";
  outcome.SecondReceived = fs::exists(second);
  if (outcome.SecondReceived) outcome.SecondData = ReadFile(second);
  outcome.EndedAtSeconds = pair.B().EndedAtSeconds;
  return outcome;
}

// The one line a failed side gives, and what it must say for the fault: a transfer's failure
// (`transfer_prefixes`), the carrier missing at the start, or in a batch receive the header wait.
void CheckReasons(const std::vector<std::string>& reasons, int status, Fault fault,
                  const std::vector<std::string>& transfer_prefixes, const std::string& where) {
  if (status == 0) {
    EXPECT_TRUE(reasons.empty()) << where << ": a success with a reason: " << reasons[0];
    return;
  }
  EXPECT_EQ(status, 1) << where;
  ASSERT_EQ(reasons.size(), 1u) << where << (reasons.empty() ? "" : ": " + reasons[0]);
  const std::string& reason = reasons[0];
  bool known = StartsWith(reason, "no carrier on COM1: ");
  // A received name may be shown with the host directory it went into: "receiving /DIR/FOO.BIN".
  for (const std::string& prefix : transfer_prefixes) {
    const std::size_t verb = prefix.find(' ') + 1;
    known = known || StartsWith(reason, prefix) ||
            (StartsWith(reason, prefix.substr(0, verb)) &&
             reason.find("/" + prefix.substr(verb)) != std::string::npos);
  }
  EXPECT_TRUE(known) << where << ": " << reason;
  EXPECT_EQ(reason.find("without a failure recorded"), std::string::npos) << where << ": " << reason;
  if (fault == Fault::CarrierCut) {
    EXPECT_NE(reason.find("carrier"), std::string::npos) << where << ": " << reason;
  } else {
    EXPECT_TRUE(reason.find("no answer") != std::string::npos ||
                reason.find("no batch header came") != std::string::npos)
        << where << ": " << reason;
  }
}

// A file a failed run left: only when data arrived, and only what was sent so far.
void CheckLeftFile(bool exists, const std::string& data, const std::string& sent,
                   const std::string& where) {
  if (!exists) return;
  EXPECT_FALSE(data.empty()) << where << ": an empty file was left";
  EXPECT_EQ(sent.compare(0, data.size(), data), 0) << where;
}

class FailureSweep : public ::testing::TestWithParam<Mode> {};

TEST_P(FailureSweep, AtEveryMomentEachFailedSideGivesOneReasonWithItsFailureAndKeepsOnlyWhatArrived) {
  const Mode mode = GetParam();
  const bool batch = mode == Mode::Batch;
  const Outcome clean = RunWith(mode, Fault::CarrierCut, 0, false);
  ASSERT_EQ(clean.SenderStatus, 0);
  ASSERT_EQ(clean.ReceiverStatus, 0);
  ASSERT_EQ(clean.ReceivedData, kData);
  if (batch) {
    ASSERT_EQ(clean.SecondData, kSecondData);
  }
  const std::vector<std::string> sender_prefixes =
      batch ? std::vector<std::string>{"sending FOO.BIN failed: ", "sending BAR.BIN failed: "}
            : std::vector<std::string>{"sending FOO.BIN failed: "};
  const std::vector<std::string> receiver_prefixes =
      batch ? std::vector<std::string>{"receiving FOO.BIN failed: ", "receiving BAR.BIN failed: ",
                                       "carrier lost while waiting for the batch header: ",
                                       "no batch header came within "}
            : std::vector<std::string>{"receiving GOT.BIN failed: "};
  // From the start to a little past the receiver's end in the clean run, in 1/150 steps.
  constexpr int kMoments = 150;
  const auto span = static_cast<uint64_t>(clean.EndedAtSeconds * 1e9 * 1.05);
  int failed_runs = 0;
  for (const Fault fault : {Fault::CarrierCut, Fault::Silence}) {
    for (int k = 0; k <= kMoments; ++k) {
      const uint64_t at = span * static_cast<uint64_t>(k) / kMoments;
      const std::string where = std::string(fault == Fault::CarrierCut ? "carrier cut" : "silence") +
                                " at " + std::to_string(at / 1'000'000) + " ms";
      const Outcome run = RunWith(mode, fault, at, true);
      CheckReasons(run.SenderReasons, run.SenderStatus, fault, sender_prefixes, where);
      CheckReasons(run.ReceiverReasons, run.ReceiverStatus, fault, receiver_prefixes,
                   where + ", receiver");
      if (run.ReceiverStatus == 0 && !batch) {
        EXPECT_EQ(run.ReceivedData, kData) << where;
      } else {
        CheckLeftFile(run.Received, run.ReceivedData, kData, where);
        CheckLeftFile(run.SecondReceived, run.SecondData, kSecondData, where + ", second file");
      }
      failed_runs += run.SenderStatus != 0 || run.ReceiverStatus != 0;
    }
  }
  // Nearly every moment before the end breaks the run: the sweep is not vacuous.
  EXPECT_GT(failed_runs, kMoments);
}

INSTANTIATE_TEST_SUITE_P(SingleAndBatch, FailureSweep,
                         ::testing::Values(Mode::Single, Mode::Batch),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                           return std::string(info.param == Mode::Single ? "Single" : "Batch");
                         });

}  // namespace
}  // namespace kelvor::test
