// The console: where the program's messages go.
#pragma once

#include <string_view>

namespace kelvor {

// What stands in front of each reason line (and each of the program's own lines on standard
// error): the program's name.
inline constexpr std::string_view kReasonPrefix = "kelvor: ";

class Console {
 public:
  virtual ~Console() = default;
  // Writes the text as it stands; line ends are part of the text. A failed write throws FileError.
  virtual void Write(std::string_view text) = 0;

  // Why a file or the run failed, in one line without a line end, for the user beside the
  // console's own texts, which it never changes: the host gives it on standard error behind
  // kReasonPrefix, the simulation keeps it with the transcript. Never throws.
  virtual void Reason(std::string_view text) = 0;

  // The text followed by carriage return and line feed.
  void WriteLine(std::string_view text = {}) {
    Write(text);
    Write("\r\n");
  }
};

}  // namespace kelvor
