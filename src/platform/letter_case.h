// DOS's capitals: the letters a to z become A to Z, and every other character, those above code
// 127 included, stays as it is. DOS names, the UART driver's parity letter and the design's text
// routines all upper-case this way and no other.
#pragma once

#include <string>
#include <string_view>

namespace kelvor {

constexpr char UpperCaseLetter(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// A copy of the text with every letter a to z in capitals (the text routine of session control,
// which the protocol and the DOS services use too).
inline std::string UpperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = UpperCaseLetter(c);
  return result;
}

}  // namespace kelvor
