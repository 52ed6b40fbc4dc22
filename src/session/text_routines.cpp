/*
 * Reads numbers, lines and names out of text and writes numbers and names back as text, through
 * functions that keep no state between calls. ParseNumber moves one position forward over blanks,
 * sign, base mark and digits, and leaves each digit to DigitValue. A text it can't read gives a
 * default ParsedNumber, whose Value is 0 as for a real zero, so a caller has to test Ok first.
 */
#include "session/text_routines.h"

#include <optional>

#include "platform/letter_case.h"
#include "platform/printable_text.h"

namespace kelvor {

namespace {

constexpr char kCtrlZ = 26;

std::optional<uint32_t> DigitValue(char c, uint32_t base) {
  uint32_t value;
  if (c >= '0' && c <= '9') {
    value = static_cast<uint32_t>(c - '0');
  } else if (c >= 'a' && c <= 'f') {
    value = static_cast<uint32_t>(c - 'a' + 10);
  } else if (c >= 'A' && c <= 'F') {
    value = static_cast<uint32_t>(c - 'A' + 10);
  } else {
    return std::nullopt;
  }
  // Letters arrive here as 10 to 15 in either base, so this test is what refuses "A" in a decimal
  // number.
  if (value >= base) return std::nullopt;
  return value;
}

}  // namespace

ParsedNumber ParseNumber(std::string_view text) {
  std::size_t position = 0;
  while (position < text.size() && text[position] == ' ') ++position;

  bool negative = false;
  if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
    negative = text[position] == '-';
    ++position;
  }

  uint32_t base = 10;
  uint64_t limit = 0x7FFFFFFFu;  // a decimal magnitude may use 31 bits
  if (position < text.size() && text[position] == '$') {
    base = 16;
    limit = 0xFFFFFFFFu;  // a hexadecimal one all 32
    ++position;
  }

  if (position == text.size()) return {};  // nothing where the digits belong
  uint64_t magnitude = 0;
  for (; position < text.size(); ++position) {
    std::optional<uint32_t> digit = DigitValue(text[position], base);
    if (!digit) return {};
    magnitude = magnitude * base + *digit;
    // Checking after each digit keeps the magnitude within 32 bits before the next step, so 64
    // bits can't overflow however long the text is. The sign comes later: "-2147483648" fails just
    // as "2147483648" does.
    if (magnitude > limit) return {};
  }

  // Negating in unsigned arithmetic lets "-$80000000" and its like wrap as the 32-bit value does.
  uint32_t bits = static_cast<uint32_t>(magnitude);
  if (negative) bits = 0u - bits;
  // Bits above 0x7FFFFFFF come out negative: "$FFFFFFFF" gives -1, and "-$FFFFFFFF" gives 1.
  return {static_cast<int32_t>(bits), true};
}

std::string LongToText(int32_t value) {
  return std::to_string(value);
}

std::vector<std::string> SplitTextLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  bool line_open = false;  // something, if only an empty line, has begun since the last line end
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == kCtrlZ) break;
    if (c == '\r' || c == '\n') {
      lines.push_back(std::move(line));
      // A moved-from string has no specified content, so it is emptied before it gathers the next
      // line.
      line.clear();
      line_open = false;
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      continue;
    }
    line.push_back(c);
    line_open = true;
  }
  if (line_open) lines.push_back(std::move(line));
  return lines;
}

std::string FileListName(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return std::string(name);
  return UpperCase(name);
}

std::string ListOfNames(const std::vector<std::string>& names) {
  constexpr std::size_t kNamesShown = 5;
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < kNamesShown; ++i) {
    if (i > 0) text += ' ';
    text += EscapeUnprintable(names[i]);
  }
  // Seven names show the first five and then " and 2 more".
  if (names.size() > kNamesShown) {
    text += " and " + std::to_string(names.size() - kNamesShown) + " more";
  }
  return text;
}

}  // namespace kelvor
