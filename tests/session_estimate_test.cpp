// The sending side's figures: the estimated time, the type suffix and the directory prefix.
#include <gtest/gtest.h>

#include <string>

#include "session/sending_side.h"

namespace kelvor {
namespace {

struct EstimateCase {
  int32_t size;
  int16_t block_size;
  int32_t rate;
  double seconds;
  int32_t minutes;
};

// An empty file still costs 22.0 seconds, which comes to 0 minutes; 106.2 seconds is 1.77 minutes
// and gives 2.
TEST(TransferEstimate, WorkedExamples) {
  const EstimateCase cases[] = {
      {10240, 255, 2400, 106.2, 2},
      {0, 255, 2400, 22.0, 0},
      {100000, 255, 9600, 485.9, 8},
      {5000, 40, 300, 351.4, 6},
  };
  for (const EstimateCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, block " + std::to_string(c.block_size) + ", " +
                 std::to_string(c.rate) + " bit/s");
    const double estimate = TransferEstimate(c.size, c.block_size, c.rate);
    // The table holds one decimal, so half of its last digit is allowed. The minutes below come
    // from the unrounded estimate.
    EXPECT_NEAR(estimate, c.seconds, 0.05);
    EXPECT_EQ(EstimateMinutes(estimate), c.minutes);
  }
}

// 30.0 and 150.0 seconds are 0.5 and 2.5 minutes, where rounding halves to even would give 0 and 2
// instead of 1 and 3.
TEST(TransferEstimate, MinutesRoundHalvesAwayFromZero) {
  const struct {
    double seconds;
    int32_t minutes;
  } cases[] = {{29.9, 0}, {30.0, 1}, {89.9, 1}, {90.0, 2}, {149.99, 2}, {150.0, 3}};
  for (const auto& c : cases) {
    EXPECT_EQ(EstimateMinutes(c.seconds), c.minutes) << c.seconds << " s";
  }
}

// Everything after the first dot must equal a text extension, in either case: "TXT.ZIP", "TX" and
// "TXTS" do not. A name without a dot has no extension, while an empty name before the dot does no
// harm.
TEST(TypeSuffix, TextExtensionsAfterTheFirstDot) {
  const struct {
    const char* name;
    const char* suffix;
  } cases[] = {
      {"README.TXT", ",s"}, {"MANUAL.DOC", ",s"}, {"NOTES.SEQ", ",s"}, {"readme.txt", ",s"},
      {"Notes.Seq", ",s"},  {"GAME.EXE", ",p"},   {"README", ",p"},    {"A.TXT.ZIP", ",p"},
      {"TXT", ",p"},        {"X.TX", ",p"},       {"X.TXTS", ",p"},    {".DOC", ",s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseTypeSuffix(c.name), c.suffix) << c.name;
  }
}

// Backslash, slash and the drive colon all count as separators, and the last one stays in the
// prefix. Without one the prefix is empty.
TEST(DirectoryPrefix, UpToTheLastSeparator) {
  const struct {
    const char* name;
    const char* prefix;
  } cases[] = {
      {"C:\\FILES\\*.TXT", "C:\\FILES\\"},
      {"C:*.TXT", "C:"},
      {"*.*", ""},
      {"REPORT.TXT", ""},
      {"\\A\\B\\C.D", "\\A\\B\\"},
      {"FILES/SUB/*.TXT", "FILES/SUB/"},
      {"C:\\", "C:\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DirectoryPrefix(c.name), c.prefix) << c.name;
  }
}

}  // namespace
}  // namespace kelvor
