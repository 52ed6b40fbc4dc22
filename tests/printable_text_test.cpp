// The one rule by which every name is shown: UTF-8 as it is, every byte that is no part of a
// letter and every character that acts on a terminal written \xHH.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/printable_text.h"

namespace kelvor {
namespace {

TEST(EscapeUnprintable, ShowsLettersAndEscapesWhatActsOnATerminal) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"C:\\DL\\FOO.TXT", "C:\\DL\\FOO.TXT"},
      {"a \"quoted\" name", "a \"quoted\" name"},
      {"Übersicht.txt", "Übersicht.txt"},
      {"C:\\TMP\\Загрузки ß\\FOO.TXT", "C:\\TMP\\Загрузки ß\\FOO.TXT"},
      {"ダウンロード", "ダウンロード"},
      {"\xF0\x9F\x93\x81.txt", "\xF0\x9F\x93\x81.txt"},  // a four-byte letter
      {"A\x1B]2;owned\x07\x1B[2J.TXT", "A\\x1B]2;owned\\x07\\x1B[2J.TXT"},
      {"A\x7F", "A\\x7F"},
      {"\t\r\n", "\\x09\\x0D\\x0A"},
      {std::string("A\0B", 3), "A\\x00B"},
      {"\x9B" "2J", "\\x9B2J"},                          // a lone 8-bit CSI
      {"\xC2\x9B" "2J", "\\xC2\\x9B2J"},                 // the same CSI as a UTF-8 character
      {"\xC2\x85", "\\xC2\\x85"},                        // NEL
      {"\xC2\xA0", "\xC2\xA0"},                          // the no-break space is a letter
      {"M\x9A" "LLER.TXT", "M\\x9ALLER.TXT"},           // a DOS name's byte, not UTF-8
      {"\xC3", "\\xC3"},                                 // a letter cut short
      {"\xC3(", "\\xC3("},
      {"\xC0\xAF", "\\xC0\\xAF"},                        // an overlong "/"
      {"\xE0\x80\xAF", "\\xE0\\x80\\xAF"},               // and another
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},               // a surrogate
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},      // beyond U+10FFFF
      {"\xFF\xFE", "\\xFF\\xFE"},
      {"\xE2\x80\xAE" "txt.exe", "\\xE2\\x80\\xAEtxt.exe"},  // right-to-left override
      {"\xE2\x81\xA6" "x", "\\xE2\\x81\\xA6x"},              // an isolate
      {"\xE2\x80\xA8", "\\xE2\\x80\\xA8"},                   // line separator
      {"\xE2\x80\x8D", "\xE2\x80\x8D"},  // the joiner some scripts spell with stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(EscapeUnprintable(c.text), c.shown);
    EXPECT_EQ(IsPrintableText(c.text), c.text == c.shown);
  }
}

// Every byte value, and every pair of them, at the start, in the middle and at the end of a
// name: what is shown is UTF-8 without a control, shows itself again unchanged, and keeps the
// text whole where it already was printable.
TEST(EscapeUnprintable, EveryByteAndPairAnywhereShowsAsPrintableUtf8) {
  const std::vector<std::string> frames[] = {{"", "NAME.TXT"}, {"NA", "ME.TXT"}, {"NAME.TX", ""}};
  for (int first = 0; first <= 0xFF; ++first) {
    for (int second = -1; second <= 0xFF; ++second) {
      std::string bytes(1, static_cast<char>(first));
      if (second >= 0) bytes += static_cast<char>(second);
      for (const std::vector<std::string>& frame : frames) {
        const std::string text = frame[0] + bytes + frame[1];
        const std::string shown = EscapeUnprintable(text);
        ASSERT_TRUE(IsValidUtf8(shown)) << first << " " << second;
        ASSERT_TRUE(IsPrintableText(shown)) << first << " " << second;
        ASSERT_EQ(EscapeUnprintable(shown), shown) << first << " " << second;
        if (IsPrintableText(text)) {
          ASSERT_EQ(shown, text) << first << " " << second;
        }
        // Nothing of the text is lost: the frame is still there around it.
        ASSERT_EQ(shown.rfind(frame[0], 0), 0u);
        ASSERT_EQ(shown.substr(shown.size() - frame[1].size()), frame[1]);
      }
    }
  }
}

TEST(Utf8, SequencesAreMeasuredAsTheStandardDefinesThem) {
  const struct {
    std::string text;
    std::size_t length;
    char32_t code;
  } cases[] = {
      {"A", 1, U'A'},
      {"\x7F", 1, 0x7F},
      {"\xC2\x80", 2, 0x80},
      {"\xDF\xBF", 2, 0x7FF},
      {"\xE0\xA0\x80", 3, 0x800},
      {"\xED\x9F\xBF", 3, 0xD7FF},
      {"\xEE\x80\x80", 3, 0xE000},
      {"\xEF\xBF\xBF", 3, 0xFFFF},
      {"\xF0\x90\x80\x80", 4, 0x10000},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\x80", 0, 0},
      {"\xC1\xBF", 0, 0},
      {"\xE0\x9F\xBF", 0, 0},
      {"\xED\xA0\x80", 0, 0},
      {"\xF0\x8F\xBF\xBF", 0, 0},
      {"\xF4\x90\x80\x80", 0, 0},
      {"\xF5\x80\x80\x80", 0, 0},
      {"\xE2\x82", 0, 0},
      {"\xE2\x82\x41", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(EscapeUnprintable(c.text));
    EXPECT_EQ(Utf8SequenceLength(c.text), c.length);
    if (c.length == 0) continue;
    EXPECT_EQ(DecodeUtf8Sequence(c.text), c.code);
    std::string encoded;
    AppendUtf8(encoded, c.code);
    EXPECT_EQ(encoded, c.text);
  }
}

}  // namespace
}  // namespace kelvor
