// Text routines of session control: the capitals of DOS names, numbers typed by the user or found
// in the argument and control files, the lines of a DOS text file, and a list of names for a
// reason.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// UpperCase, the capitals of DOS names.
#include "platform/letter_case.h"

namespace kelvor {

struct ParsedNumber {
  int32_t Value = 0;
  bool Ok = false;
};

// Reads a whole text as a number: leading blanks (code 32 only), an optional sign, then decimal
// digits or "$" and hexadecimal digits of either case, and nothing after them. A decimal
// magnitude above 31 bits fails; a hexadecimal value may use all 32 bits.
ParsedNumber ParseNumber(std::string_view text);

// The decimal text of a number: a leading "-" when negative, no blanks, no leading zeros.
std::string LongToText(int32_t value);

// The low 16 bits of a number as a signed value: how a 16-bit setting takes a parsed number.
inline int16_t LowWord(int32_t value) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu));
}

// A file-list entry as the program uses it: a DOS name in capitals, as DOS handles names; a name
// that holds a "/" is a host path and stays as it is spelt, since on the host "Docs" and "DOCS"
// may be two directories.
std::string FileListName(std::string_view name);

// The lines of a DOS text file, without their line ends (CR LF, LF or CR alone). A Ctrl-Z
// (code 26) ends the text wherever it stands, as it does for DOS text files; the part of a line
// in front of it is still a line. A text that ends without a line end still has its last line.
std::vector<std::string> SplitTextLines(std::string_view text);

// Names for a reason line: "A B C", escaped as every name shown is, or the first few of them and
// how many more.
std::string ListOfNames(const std::vector<std::string>& names);

}  // namespace kelvor
