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

struct Outcome {
  int SenderStatus = -1;
  int ReceiverStatus = -1;
  std::vector<std::string> SenderReasons;
  std::vector<std::string> ReceiverReasons;
  bool Received = false;  // GOT.BIN is on the receiver's disk
  std::string ReceivedData;
  double EndedAtSeconds = 0;  // the receiver's end (the sender's closing waits come after)
};

const std::string kData = TestData(2000, 7);

Outcome RunWith(Fault fault, uint64_t at_nanoseconds, bool faulty) {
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
  pair.Run("/S /B115200 FOO.BIN", "/R /B115200 GOT.BIN");
  Outcome outcome;
  outcome.SenderStatus = pair.A().Status.value_or(-1);
  outcome.ReceiverStatus = pair.B().Status.value_or(-1);
  outcome.SenderReasons = pair.A().Console.Reasons();
  outcome.ReceiverReasons = pair.B().Console.Reasons();
  const fs::path got = pair.B().Directory.Path() / "GOT.BIN";
  outcome.Received = fs::exists(got);
  if (outcome.Received) outcome.ReceivedData = ReadFile(got);
  outcome.EndedAtSeconds = pair.B().EndedAtSeconds;
  return outcome;
}

// The one line a failed side gives, and what it must say for the fault.
void CheckReasons(const std::vector<std::string>& reasons, int status, Fault fault,
                  std::string_view transfer_prefix, const std::string& where) {
  if (status == 0) {
    EXPECT_TRUE(reasons.empty()) << where << ": a success with a reason: " << reasons[0];
    return;
  }
  EXPECT_EQ(status, 1) << where;
  ASSERT_EQ(reasons.size(), 1u) << where << (reasons.empty() ? "" : ": " + reasons[0]);
  const std::string& reason = reasons[0];
  EXPECT_TRUE(StartsWith(reason, "no carrier on COM1: ") || StartsWith(reason, transfer_prefix))
      << where << ": " << reason;
  EXPECT_EQ(reason.find("without a cause"), std::string::npos) << where << ": " << reason;
  if (fault == Fault::CarrierCut) {
    EXPECT_NE(reason.find("carrier"), std::string::npos) << where << ": " << reason;
  } else {
    EXPECT_NE(reason.find("no answer"), std::string::npos) << where << ": " << reason;
  }
}

TEST(FailureSweep, AtEveryMomentEachFailedSideGivesOneReasonWithItsCauseAndKeepsOnlyWhatArrived) {
  const Outcome clean = RunWith(Fault::CarrierCut, 0, false);
  ASSERT_EQ(clean.SenderStatus, 0);
  ASSERT_EQ(clean.ReceiverStatus, 0);
  ASSERT_EQ(clean.ReceivedData, kData);
  // From the start to a little past the receiver's end in the clean run, in 1/150 steps.
  constexpr int kMoments = 150;
  const auto span = static_cast<uint64_t>(clean.EndedAtSeconds * 1e9 * 1.05);
  int failed_runs = 0;
  for (const Fault fault : {Fault::CarrierCut, Fault::Silence}) {
    for (int k = 0; k <= kMoments; ++k) {
      const uint64_t at = span * static_cast<uint64_t>(k) / kMoments;
      const std::string where = std::string(fault == Fault::CarrierCut ? "carrier cut" : "silence") +
                                " at " + std::to_string(at / 1'000'000) + " ms";
      const Outcome run = RunWith(fault, at, true);
      CheckReasons(run.SenderReasons, run.SenderStatus, fault, "sending FOO.BIN failed: ", where);
      CheckReasons(run.ReceiverReasons, run.ReceiverStatus, fault, "receiving GOT.BIN failed: ",
                   where + ", receiver");
      if (run.ReceiverStatus == 0) {
        EXPECT_EQ(run.ReceivedData, kData) << where;
      } else if (run.Received) {
        // A partial file stays only when data arrived, and it is what was sent so far.
        EXPECT_FALSE(run.ReceivedData.empty()) << where << ": an empty file was left";
        EXPECT_EQ(kData.compare(0, run.ReceivedData.size(), run.ReceivedData), 0) << where;
      }
      failed_runs += run.SenderStatus != 0 || run.ReceiverStatus != 0;
    }
  }
  // Nearly every moment before the end breaks the run: the sweep is not vacuous.
  EXPECT_GT(failed_runs, kMoments);
}

}  // namespace
}  // namespace kelvor::test
