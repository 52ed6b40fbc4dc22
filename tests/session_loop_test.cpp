// The session loop in whole runs: the session report, the carrier check and its "/C", the stop
// rules and the end-of-batch marker.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program_pair.h"

namespace kelvor {
namespace {

using test::ConsoleText;
using test::ProgramPair;

const std::string kAborted = "Transfer Aborted.                    ";
const std::string kComplete = "Transfer Complete.                   ";

std::string BytesFrom(const sim::WireLog& log, sim::Direction direction) {
  const std::vector<uint8_t> bytes = log.Sent(direction);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(SessionLoop, SingleSendWithTheCarrierDown) {
  ProgramPair pair;
  pair.A().Directory.WriteFile("REPORT.TXT", "hello");
  pair.Run("/S /P1 /B2400 REPORT.TXT", std::nullopt);

  EXPECT_EQ(pair.A().Console.Text(),
            ConsoleText(Concat(test::BannerLines(), {
                                                        "",
                                                        "Kelvor Send Session Beginning.",
                                                        "Communications Port: 1",
                                                        "Baud Rate: 2400",
                                                        "Block Size: 255",
                                                        "",
                                                        "No Carrier Established.",
                                                        "",
                                                        kAborted,
                                                        "Exit Code: 1",
                                                        "",
                                                    })));
  EXPECT_EQ(pair.A().Status, 1);
  EXPECT_EQ(BytesFrom(pair.Simulation().Log(), sim::Direction::AToB), "");
}

}  // namespace
}  // namespace kelvor
