// Code page 437, the character set of the IBM PC and of DOS in the US and much of western
// Europe: the letters that a DOS peer's names hold in the bytes 80h to FFh (MÜLLER.TXT travels as
// "M", 9Ah, "LLER.TXT"). Bytes below 80h are ASCII. A Linux user reads names in UTF-8, so a name
// from a DOS peer is stored in its UTF-8 letters, and a name for a DOS peer is announced in its
// code-page letters where it has them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvor {

// The character a byte stands for in code page 437: itself below 80h, else the code page's letter,
// line-drawing piece or sign.
char32_t Cp437Character(uint8_t byte);

// The byte of code page 437 that stands for a character: itself below 80h, else the code page's
// byte for it, or nothing when the code page has no place for it.
std::optional<uint8_t> Cp437Byte(char32_t character);

// A text in code page 437 in UTF-8.
std::string Cp437ToUtf8(std::string_view bytes);

// A UTF-8 text in code page 437, or nothing when it is not well-formed UTF-8 or holds a character
// that has no place in the code page.
std::optional<std::string> Utf8ToCp437(std::string_view text);

}  // namespace kelvor
