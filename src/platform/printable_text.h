// Text as it may be shown to a person: on the console, in a reason on standard error, in the
// trace, in a log. Names come from the line and from the host's directories, and either may hold
// bytes that a terminal takes as commands (an escape sequence that sets the window's title or
// clears the screen, an 8-bit CSI) or that are no text at all; every name the program shows goes
// through EscapeUnprintable, so that what is shown is always plain UTF-8 a reader can trust.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvor {

// The length (1 to 4) of the well-formed UTF-8 sequence that `text` begins with, or 0 when it
// begins with none: a stray continuation byte, a lead byte without its continuation, an overlong
// form, a surrogate, a code point above U+10FFFF, the bytes C0h, C1h and F5h to FFh.
std::size_t Utf8SequenceLength(std::string_view text);

// The code point of a well-formed sequence (as Utf8SequenceLength measured it).
char32_t DecodeUtf8Sequence(std::string_view sequence);

// Whether the whole text is well-formed UTF-8 (the empty text is).
bool IsValidUtf8(std::string_view text);

// Appends the UTF-8 form of a code point (below U+110000, not a surrogate).
void AppendUtf8(std::string& text, char32_t code_point);

// Whether a character acts on a terminal or on the order of the text around it instead of being
// seen: the C0 controls (below U+0020), DEL (U+007F), the C1 controls (U+0080 to U+009F, which
// terminals take as CSI, OSC and the like), the line and paragraph separators (U+2028, U+2029)
// and the direction embeddings, overrides and isolates (U+202A to U+202E, U+2066 to U+2069),
// which make a name read other than it is spelt.
bool IsUnprintable(char32_t code_point);

// The text fit to be shown: well-formed UTF-8 in which every byte that is not part of a
// well-formed sequence, and every byte of an unprintable character, is written "\xHH" (capital
// hexadecimal digits); every other character stays as it is, the backslash (DOS's separator)
// included. What it gives is printable text, so a second application changes nothing.
std::string EscapeUnprintable(std::string_view text);

// Whether EscapeUnprintable leaves the text as it is: well-formed UTF-8 without an unprintable
// character.
bool IsPrintableText(std::string_view text);

}  // namespace kelvor
