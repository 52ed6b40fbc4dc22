// ParseNumber against a second reading of the same rules, written plainly with wide arithmetic:
// any text on which the two disagree, and any crash, is a finding.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "session/text_routines.h"

namespace {

// Accepts leading spaces, one optional sign, an optional '$' for hex, then digits up to the end of
// the text; trailing spaces are refused.
std::optional<int32_t> Reference(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  const bool hex = at < text.size() && text[at] == '$';
  if (hex) ++at;
  // At least one digit is needed, so "", "-" and "$" are refused here.
  if (at == text.size()) return std::nullopt;
  uint64_t magnitude = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    magnitude = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    // Checking after each digit keeps the 64-bit product from overflowing. The limit ignores the
    // sign: "-2147483648" is refused, while "$80000000" passes.
    if (magnitude > (hex ? 0xFFFFFFFFull : 0x7FFFFFFFull)) return std::nullopt;
  }
  const auto bits = static_cast<uint32_t>(magnitude);
  // Unsigned negation wraps without undefined behaviour: "$FFFFFFFF" gives -1 and "-$FFFFFFFF"
  // gives 1.
  return static_cast<int32_t>(negative ? 0u - bits : bits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const kelvor::ParsedNumber parsed = kelvor::ParseNumber(text);
  const std::optional<int32_t> expected = Reference(text);
  // Value is compared only when both readings accept the text.
  if (parsed.Ok != expected.has_value() || (parsed.Ok && parsed.Value != *expected)) {
    __builtin_trap();
  }
  return 0;
}
