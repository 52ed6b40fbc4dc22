// Code page 437 against the installed iconv's own table, and the two ways a name crosses between
// it and UTF-8.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/printable_text.h"
#include "session/code_page_437.h"

namespace kelvor {
namespace {

// The bytes 80h to FFh in UTF-8 as the installed iconv (glibc) reads them, captured with
//   python3 -c "import sys; sys.stdout.buffer.write(bytes(range(128,256)))" |
//     iconv -f CP437 -t UTF-8
// (FFh is the no-break space, U+00A0).
constexpr const char* kIconvUpperHalf =
    "Çüéâäàåç" "êëèïîìÄÅ" "ÉæÆôöòûù" "ÿÖÜ¢£¥₧ƒ"
    "áíóúñÑªº" "¿⌐¬½¼¡«»" "░▒▓│┤╡╢╖" "╕╣║╗╝╜╛┐"
    "└┴┬├─┼╞╟" "╚╔╩╦╠═╬╧" "╨╤╥╙╘╒╓╫" "╪┘┌█▄▌▐▀"
    "αßΓπΣσµτ" "ΦΘΩδ∞φε∩" "≡±≥≤⌠⌡÷≈" "°∙·√ⁿ²■\u00A0";

TEST(CodePage437, EveryByteReadsAsIconvReadsIt) {
  std::string upper_half;
  for (int byte = 0x80; byte <= 0xFF; ++byte) upper_half += static_cast<char>(byte);
  EXPECT_EQ(Cp437ToUtf8(upper_half), kIconvUpperHalf);
  std::string lower_half;
  for (int byte = 0; byte < 0x80; ++byte) lower_half += static_cast<char>(byte);
  EXPECT_EQ(Cp437ToUtf8(lower_half), lower_half);
}

// Every byte's character leads back to the byte, and no two bytes share a character.
TEST(CodePage437, EveryCharacterLeadsBackToItsByte) {
  for (int byte = 0; byte <= 0xFF; ++byte) {
    SCOPED_TRACE(byte);
    const std::optional<uint8_t> back = Cp437Byte(Cp437Character(static_cast<uint8_t>(byte)));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, byte);
    const std::string one(1, static_cast<char>(byte));
    EXPECT_EQ(Utf8ToCp437(Cp437ToUtf8(one)), one);
  }
}

TEST(CodePage437, NamesCrossWhereEveryLetterHasAPlace) {
  const struct {
    const char* utf8;
    std::optional<std::string> cp437;
  } cases[] = {
      {"MÜLLER.TXT", "M\x9A" "LLER.TXT"},
      {"Übersicht.txt", "\x9A" "bersicht.txt"},
      {"STRAßE.DOC", "STRA\xE1" "E.DOC"},
      {"PLAIN.TXT", "PLAIN.TXT"},
      {"", ""},
      {"ОТЧЁТ.TXT", std::nullopt},     // Cyrillic has no place in the code page
      {"ŒUVRE.TXT", std::nullopt},     // nor has Œ
      {"M\x9A" "LLER.TXT", std::nullopt},  // not UTF-8 at all
      {"\xC3", std::nullopt},          // a letter cut short
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Utf8ToCp437(c.utf8), c.cp437);
  }
}

}  // namespace
}  // namespace kelvor
