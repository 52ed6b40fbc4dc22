// The console of the host program: standard output, written through at once (the status line is
// rewritten in place and must show while a block is on its way). Line ends are written as the
// program gives them, CR LF. A console that does not take text at once (a reader that is late or
// slow, a terminal stopped with Ctrl-S) never holds the run: what it does not take waits in a
// bounded backlog, which every sleep of the machine hands over as the console takes it, and
// which the end of the run waits for as long as the console keeps taking it. Only text beyond the
// backlog, or still in it when the console took nothing for a while (or the end's longest wait
// is up), is dropped and counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "machine/host/console_end_wait.h"
#include "platform/console.h"

namespace kelvor {

class HostConsole : public Console {
 public:
  // Large enough for the whole console of every run we know of (a 600 KB receive under /T shows
  // about 102 000 bytes, mostly its status line rewritten for every block): ten times that, and
  // still a small part of the memory of any machine the program runs on.
  static constexpr std::size_t kBacklogLimitBytes = 1 << 20;
  // How long the end of a run waits for a console that takes nothing more: long enough for a
  // reader that is merely late (a pager, a pipeline's next stage, a terminal scrolled back),
  // short enough that a console nobody reads does not hold a script's next step long. Each time
  // the console takes more, the wait starts again.
  static constexpr int kEndQuietMilliseconds = 10'000;
  // The longest the end waits in all, however steadily a slow reader takes the text: at 200
  // bytes/s that is 60 KB, which with what the pipe or terminal holds is more than a whole run's
  // console of every run we know of.
  static constexpr int kEndWaitLimitMilliseconds = 5 * 60'000;
  // How often the end looks whether the reader took text that freed no room yet (a pipe frees
  // its room a page at a time).
  static constexpr int kEndLookMilliseconds = 1'000;

  // Reasons go to `reason_fd` (standard error), or nowhere when it is -1 (a line).
  explicit HostConsole(int fd = 1, int reason_fd = 2) : fd_(fd), reason_fd_(reason_fd) {}

  // A failed write (a closed pipe, a full disk) throws FileError, here or at the next Write once
  // a Drain met it. The first failure is also noted on standard error, the only place left to
  // say it.
  void Write(std::string_view text) override;
  void Reason(std::string_view text) override;

  // Hands the backlog to the console as far as it takes it now; never waits, never throws.
  void Drain();
  // The descriptor to watch for room while text waits in the backlog; -1 when none waits.
  int BackloggedFd() const { return Backlogged() > 0 ? fd_ : -1; }
  std::size_t Backlogged() const { return backlog_.size() - backlog_start_; }
  // The end of the run: waits for the console to take the backlog for as long as it keeps taking
  // some within kEndQuietMilliseconds, up to kEndWaitLimitMilliseconds in all, and ends at once
  // when `interrupt_fd` (if not -1) becomes readable; what is left then is dropped and counted.
  // Never throws. The host's clock and poll() unless `wait` is given.
  void Finish(int interrupt_fd = -1);
  void Finish(ConsoleEndWait& wait, int interrupt_fd = -1);

  // Ends the line the console is on, unless it is at the start of one: after a run cut short,
  // so that the shell's prompt does not land on the status line. Never throws.
  void EndLine();
  // Says on the reason stream how much console text was dropped, if any.
  void NoteDroppedText();
  std::size_t DroppedBytes() const { return dropped_bytes_; }

 private:
  // Writes from the front of the backlog while the descriptor takes it; false when a write failed
  // (noted in failure_).
  bool WriteBacklog();
  // Keeps `text` behind the backlog, as much as the limit allows; the rest is dropped.
  void Keep(std::string_view text);
  void DropBacklog();
  void NoteWriteFailure(int error);

  int fd_;
  int reason_fd_;
  bool at_line_start_ = true;
  std::size_t dropped_bytes_ = 0;
  // Text the console has not taken yet: backlog_ from backlog_start_ on.
  std::string backlog_;
  std::size_t backlog_start_ = 0;
  // Why a write failed, once one did; every later Write throws it.
  std::string failure_;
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
