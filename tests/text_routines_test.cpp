/*
 * Pins down the text and number helpers with tables of inputs and expected results. Each test
 * walks its table with EXPECT checks, which do not stop at a failure, and prints the input or case
 * name, so one run shows every row that is wrong. The tables concentrate on the limits: the edges
 * of the alphabet, of 16 and 32 bits, and of a line.
 */
#include "session/text_routines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelvor {
namespace {

TEST(UpperCaseTest, CapitalisesOnlyTheLettersAToZ) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
      {"readme.txt", "README.TXT"},
      {"MiXeD 09 c:\\dl\\x", "MIXED 09 C:\\DL\\X"},
      {"@[`{", "@[`{"},                          // the neighbours of both alphabets
      {"\xe4\xf6\x81\xff", "\xe4\xf6\x81\xff"},  // characters above 127 stay
  };
  for (const Case& c : cases) EXPECT_EQ(UpperCase(c.input), c.expected) << "input: " << c.input;
}

// A number is optional blanks, one optional sign, an optional "$" for hexadecimal, then at least
// one digit and nothing after it.
TEST(ParseNumberTest, Grammar) {
  struct Case {
    std::string text;
    bool ok;
    int32_t value;
  };
  // The value column of a failing row is a filler and is not compared. Hexadecimal digits set the
  // 32 bits directly and the sign is applied afterwards: $FFFFFFFF is -1, so -$FFFFFFFF is 1.
  const Case cases[] = {
      {"0", true, 0},
      {"2400", true, 2400},
      {"   115200", true, 115200},  // leading blanks are skipped
      {"+7", true, 7},
      {"-7", true, -7},
      {"  -0", true, 0},
      {"007", true, 7},
      {"$1f", true, 31},
      {"$1F", true, 31},
      {"$aBcD", true, 0xABCD},
      {"-$10", true, -16},
      {"+$10", true, 16},
      {"$000000001", true, 1},  // leading zeros do not count against the width
      {"2147483647", true, 2147483647},
      {"-2147483647", true, -2147483647},
      {"000000000002147483647", true, 2147483647},
      {"$7FFFFFFF", true, 2147483647},
      {"$80000000", true, INT32_MIN},  // hexadecimal may use all 32 bits
      {"$FFFFFFFF", true, -1},
      {"-$FFFFFFFF", true, 1},
      {"2147483648", false, 0},  // a decimal magnitude of 32 bits fails
      {"-2147483648", false, 0},
      {"99999999999", false, 0},
      {"$100000000", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"$", false, 0},
      {"-$", false, 0},
      {"2400 ", false, 0},  // a trailing blank
      {"24 00", false, 0},
      {"\t5", false, 0},  // only code 32 is skipped
      {"- 5", false, 0},
      {"+-5", false, 0},
      {"$-1", false, 0},
      {"$G", false, 0},
      {"12a", false, 0},
      {"0x10", false, 0},
      {"1e3", false, 0},
  };
  for (const Case& c : cases) {
    ParsedNumber number = ParseNumber(c.text);
    EXPECT_EQ(number.Ok, c.ok) << "text: \"" << c.text << "\"";
    // Value is checked only for accepted texts, so the test lays down nothing about it after a
    // failure.
    if (c.ok) {
      EXPECT_EQ(number.Value, c.value) << "text: \"" << c.text << "\"";
    }
  }
}

TEST(LongToTextTest, DecimalWithoutBlanksOrLeadingZeros) {
  struct Case {
    int32_t value;
    std::string text;
  };
  // INT32_MIN has no positive counterpart in 32 bits, so it needs its own row. Its text does not
  // go back through ParseNumber, which refuses that decimal magnitude.
  const Case cases[] = {
      {0, "0"},
      {7, "7"},
      {10240, "10240"},
      {-1, "-1"},
      {INT32_MAX, "2147483647"},
      {INT32_MIN, "-2147483648"},
  };
  for (const Case& c : cases) EXPECT_EQ(LongToText(c.value), c.text) << "value: " << c.value;
}

TEST(LowWordTest, TakesTheLowSixteenBitsAsSigned) {
  struct Case {
    int32_t value;
    int16_t expected;
  };
  // 65536 + 40 is 10028h, whose low word 0028h is 40; 65535 is FFFFh, which reads as -1 when
  // signed; -65536 is FFFF0000h, which leaves 0.
  const Case cases[] = {
      {255, 255}, {65536 + 40, 40}, {65535, -1}, {0x8000, -32768}, {-1, -1}, {-65536, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(LowWord(c.value), c.expected) << "value: " << c.value;
}

TEST(SplitTextLinesTest, LineEndsAndCtrlZ) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> lines;
  };
  // CR LF counts as one line end, but in "A\n\rB" the LF ends "A" and the CR ends an empty line. A
  // line end at the very end adds no further line. The literals are split after \x1a because a
  // following B, C or A would be read as another hexadecimal digit of the escape.
  const Case cases[] = {
      {"empty text", "", {}},
      {"no line end at the end", "A", {"A"}},
      {"CR LF", "A\r\nB\r\n", {"A", "B"}},
      {"LF alone", "A\nB", {"A", "B"}},
      {"CR alone", "A\rB", {"A", "B"}},
      {"LF CR is two line ends", "A\n\rB", {"A", "", "B"}},
      {"empty lines", "\r\n\r\nA\r\n", {"", "", "A"}},
      {"blanks kept", "  A  \r\n", {"  A  "}},
      {"Ctrl-Z ends the text",
       "A\r\n\x1a"
       "B\r\n",
       {"A"}},
      {"Ctrl-Z inside a line",
       "AB\x1a"
       "C\r\nD",
       {"AB"}},
      {"Ctrl-Z first",
       "\x1a"
       "A",
       {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitTextLines(c.text), c.lines) << c.name;
}

}  // namespace
}  // namespace kelvor
