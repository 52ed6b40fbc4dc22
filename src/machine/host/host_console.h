// The console of the host program: standard output, written through at once (the status line is
// rewritten in place and must show while a block is on its way). Line ends are written as the
// program gives them, CR LF.
#pragma once

#include <string_view>

#include "platform/console.h"

namespace kelvor {

class HostConsole : public Console {
 public:
  // Reasons go to `reason_fd` (standard error), or nowhere when it is -1 (a line).
  explicit HostConsole(int fd = 1, int reason_fd = 2) : fd_(fd), reason_fd_(reason_fd) {}

  // A failed write (a closed pipe, a full disk) throws FileError. The first failure is also noted
  // on standard error, the only place left to say it.
  void Write(std::string_view text) override;
  void Reason(std::string_view text) override;

  // Ends the line the console is on, unless it is at the start of one: after a run cut short,
  // so that the shell's prompt does not land on the status line. Never throws.
  void EndLine();

 private:
  int fd_;
  int reason_fd_;
  bool failed_ = false;
  bool at_line_start_ = true;
};

// "kelvor: " and the text as one line on `fd`, unless fd is -1.
void WriteReasonLine(int fd, std::string_view text);

}  // namespace kelvor
