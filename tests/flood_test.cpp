// A far end that never pauses: the protocol's limits are counted in waiting steps, and a step
// passes only while no byte is waiting, so a line faster than the program must still cost no
// more than a silent one. The machine here works at a finite speed (each critical section takes
// longer than a character at 115200 bit/s), as a host does, so the flood outruns it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "machine/sim/flood_line.h"
#include "support/program_pair.h"

namespace kelvor {
namespace {

constexpr uint64_t kCriticalSection = 200'000;  // ns; a character at 115200 bit/s is 86 805 ns

struct Ended {
  int Status = -1;
  double Seconds = 0;
  std::vector<std::string> Files;
};

Ended RunAgainst(Line& line, const std::string& arguments) {
  sim::SimulationOptions setup;
  setup.MachineA.CriticalSectionNanoseconds = kCriticalSection;
  // Far beyond any of the runs below: a run that reaches it would never have ended.
  setup.TimeLimitNanoseconds = 600ull * 1'000'000'000;
  test::ProgramPair pair({}, setup);
  pair.A().Directory.WriteFile("SEND.BIN", test::TestData(3000, 9));
  pair.Simulation().A().AttachLine(1, &line);
  pair.Run(arguments, std::nullopt);
  return {pair.A().Status.value_or(-1), pair.Simulation().VirtualSeconds(), pair.A().Files()};
}

TEST(FloodingPeer, EndsEveryRunWithinTheSilentPeersTime) {
  const struct {
    const char* name;
    const char* arguments;
    std::vector<std::string> files;  // afterwards
  } cases[] = {
      // Nothing of the flood makes a block: the file made for it is removed again.
      {"single receive", "/R /C /B115200 FOO.BIN", {"SEND.BIN"}},
      {"batch receive", "/R /M /C /B115200", {"SEND.BIN"}},
      {"single send", "/S /C /B115200 SEND.BIN", {"SEND.BIN"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SilentLine silent;
    const Ended quiet = RunAgainst(silent, c.arguments);
    sim::FloodLine flood;
    const Ended flooded = RunAgainst(flood, c.arguments);

    EXPECT_EQ(quiet.Status, 1);
    EXPECT_EQ(flooded.Status, 1);
    EXPECT_GT(quiet.Seconds, 25.0);
    EXPECT_LE(flooded.Seconds, 1.2 * quiet.Seconds);
    // The flood did reach the program: far more bytes than it could read.
    EXPECT_GT(flood.Delivered(), 100'000u);
    EXPECT_EQ(flooded.Files, c.files);
  }
}

}  // namespace
}  // namespace kelvor
