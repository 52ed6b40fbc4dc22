// The console of the host program: standard output, written through at once (the status line is
// rewritten in place and must show while a block is on its way). Line ends are written as the
// program gives them, CR LF. A console that takes no more text (nobody reads the pipe, the
// terminal is stopped) never holds the run: what it does not take is dropped and counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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
  // Says on the reason stream how much console text was dropped, if any.
  void NoteDroppedText();
  std::size_t DroppedBytes() const { return dropped_bytes_; }

 private:
  int fd_;
  int reason_fd_;
  bool failed_ = false;
  bool at_line_start_ = true;
  std::size_t dropped_bytes_ = 0;
};

// The trace's lines on a descriptor of its own (a regular file, or a copy of standard error),
// written by the console's rule: only what the descriptor takes at once, so that a reader who
// stops reading never holds the transfer or the signals. What is not taken is dropped and
// counted; a write that fails (a file-size limit, a full disk) ends the trace there.
class HostTrace {
 public:
  // Takes `fd`; `shown` names it in a reason.
  HostTrace(int fd, std::string shown) : fd_(fd), shown_(std::move(shown)) {}
  ~HostTrace();
  HostTrace(const HostTrace&) = delete;
  HostTrace& operator=(const HostTrace&) = delete;

  void WriteLine(std::string_view line);
  // Closes the descriptor; what was lost, in words for a reason line, or empty when the whole
  // trace was written.
  std::string Close();
  int Fd() const { return fd_; }

 private:
  int fd_;
  std::string shown_;
  int failure_ = 0;
  uint64_t dropped_bytes_ = 0;
  bool at_line_start_ = true;
};

// "kelvor: " and the text as one line on `fd`, unless fd is -1 or takes no write within a moment.
void WriteReasonLine(int fd, std::string_view text);

}  // namespace kelvor
