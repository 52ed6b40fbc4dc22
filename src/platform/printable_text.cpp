/*
 * Measures, decodes, writes and escapes UTF-8 with no state kept between calls. Utf8SequenceLength
 * alone decides what is well formed: the validity check, the escaper and the printable test call
 * it on the front of the remaining view, then drop what it measured and go on. DecodeUtf8Sequence
 * checks nothing itself, so that length has to be found, and be other than 0, before it is called.
 */
#include "platform/printable_text.h"

#include <cstdint>

namespace kelvor {

namespace {

bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

std::size_t Utf8SequenceLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return 1;
  std::size_t length;
  // The range the second byte must lie in: narrower after E0h, EDh, F0h and F4h, which is what
  // keeps out overlong forms, surrogates and code points above U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0h and C1h could only spell code points below 80h, which a single byte already holds.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0h 9Fh BFh would be 7FFh, which fits in two bytes; EDh A0h 80h would be D800h, the first
    // surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Comes before text[1] is read: a sequence cut off by the end of the view counts as malformed.
  if (text.size() < length) return 0;
  const auto second = static_cast<unsigned char>(text[1]);
  if (second < low || second > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!IsContinuation(static_cast<unsigned char>(text[i]))) return 0;
  }
  return length;
}

char32_t DecodeUtf8Sequence(std::string_view sequence) {
  const auto lead = static_cast<unsigned char>(sequence[0]);
  if (sequence.size() == 1) return lead;
  // The mask strips the length marker from the lead byte, and each later byte adds six bits: E2h
  // 82h ACh goes 2h, 82h, 20ACh.
  const uint32_t lead_bits = sequence.size() == 2 ? 0x1F : sequence.size() == 3 ? 0x0F : 0x07;
  uint32_t code = lead & lead_bits;
  for (std::size_t i = 1; i < sequence.size(); ++i) {
    code = (code << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3Fu);
  }
  return static_cast<char32_t>(code);
}

bool IsValidUtf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = Utf8SequenceLength(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

void AppendUtf8(std::string& text, char32_t code_point) {
  const auto code = static_cast<uint32_t>(code_point);
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xC0 | (code >> 6));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    text += static_cast<char>(0xE0 | (code >> 12));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (code >> 18));
    text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
}

bool IsUnprintable(char32_t code_point) {
  return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F) ||
         code_point == 0x2028 || code_point == 0x2029 ||
         (code_point >= 0x202A && code_point <= 0x202E) ||
         (code_point >= 0x2066 && code_point <= 0x2069);
}

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

std::string EscapeUnprintable(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  const auto escape = [&shown](std::string_view bytes) {
    for (const char c : bytes) {
      // Unsigned first, since a negative char would shift to a negative index into the digits.
      const auto code = static_cast<unsigned char>(c);
      shown += "\\x";
      shown += kHexDigits[code >> 4];
      shown += kHexDigits[code & 0x0F];
    }
  };
  while (!text.empty()) {
    const std::size_t length = Utf8SequenceLength(text);
    if (length == 0) {
      // Only one byte is given up, so a good character right after a broken lead survives: E2h 41h
      // becomes "\xE2A".
      escape(text.substr(0, 1));
      text.remove_prefix(1);
      continue;
    }
    const std::string_view sequence = text.substr(0, length);
    if (IsUnprintable(DecodeUtf8Sequence(sequence))) {
      // Every byte of the character is escaped, not its code point: U+009B becomes "\xC2\x9B".
      escape(sequence);
    } else {
      shown += sequence;
    }
    text.remove_prefix(length);
  }
  return shown;
}

bool IsPrintableText(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = Utf8SequenceLength(text);
    // The test for 0 comes first because decoding reads the first byte of what it is given.
    if (length == 0 || IsUnprintable(DecodeUtf8Sequence(text.substr(0, length)))) return false;
    text.remove_prefix(length);
  }
  return true;
}

}  // namespace kelvor
