#include "machine/host/host_console.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file_error.h"
#include "platform/printable_text.h"

namespace kelvor {

namespace {

// What one write hands a pipe or a terminal after it said it has room: a pipe takes this much
// whole, a terminal as long as its buffer is not nearly full.
constexpr std::size_t kConsoleChunkBytes = 256;
// How long a reason line may wait for standard error to take it.
constexpr int kReasonWaitMilliseconds = 100;

// Whether `fd` takes a write now (or within `milliseconds`) without holding the caller.
bool TakesWrite(int fd, int milliseconds) {
  pollfd watch{fd, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&watch, 1, milliseconds);
  } while (ready < 0 && errno == EINTR);
  // An error or a hang-up shows in the write itself.
  return ready != 0;
}

// Writes `text` to `fd` for as long as it takes writes at once: how many bytes it took. A write
// that failed leaves its errno in `error` (ENOSPC for one that took nothing); a descriptor that
// has no room now is no failure.
std::size_t WriteWhileTaken(int fd, std::string_view text, int& error) {
  std::size_t taken = 0;
  while (taken < text.size() && TakesWrite(fd, 0)) {
    const ssize_t written =
        ::write(fd, text.data() + taken, std::min(text.size() - taken, kConsoleChunkBytes));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (written <= 0) {
      error = written < 0 ? errno : ENOSPC;
      break;
    }
    taken += static_cast<std::size_t>(written);
  }
  return taken;
}

}  // namespace

void HostConsole::Write(std::string_view text) {
  if (!failure_.empty()) throw FileError(failure_);
  if (text.empty()) return;
  at_line_start_ = text.back() == '\n';
  // Text keeps its order: behind whatever is still waiting.
  Keep(text);
  if (!WriteBacklog()) throw FileError(failure_);
}

void HostConsole::Drain() {
  if (failure_.empty()) WriteBacklog();
}

bool HostConsole::WriteBacklog() {
  // A console that does not take a write now (a full pipe, a terminal stopped with Ctrl-S) keeps
  // its text waiting rather than hold up the transfer and leave the signals that end a run unheard.
  int error = 0;
  backlog_start_ += WriteWhileTaken(
      fd_, std::string_view(backlog_).substr(backlog_start_), error);
  if (error != 0) {
    NoteWriteFailure(error);
    return false;
  }
  if (Backlogged() == 0) {
    backlog_.clear();
    backlog_start_ = 0;
  } else if (backlog_start_ > kBacklogLimitBytes / 2) {
    backlog_.erase(0, backlog_start_);
    backlog_start_ = 0;
  }
  return true;
}

void HostConsole::Keep(std::string_view text) {
  const std::size_t room = kBacklogLimitBytes - std::min(Backlogged(), kBacklogLimitBytes);
  const std::size_t kept = std::min(room, text.size());
  backlog_.append(text.substr(0, kept));
  dropped_bytes_ += text.size() - kept;
}

void HostConsole::DropBacklog() {
  dropped_bytes_ += Backlogged();
  backlog_.clear();
  backlog_start_ = 0;
}

void HostConsole::NoteWriteFailure(int error) {
  failure_ = std::string("standard output: ") + std::strerror(error);
  WriteReasonLine(reason_fd_, failure_);
  // Nothing more will be shown.
  DropBacklog();
}

void HostConsole::Finish(int interrupt_fd) {
  HostConsoleEndWait wait;
  Finish(wait, interrupt_fd);
}

void HostConsole::Finish(ConsoleEndWait& wait, int interrupt_fd) {
  Drain();
  const uint64_t began = wait.NowMilliseconds();
  uint64_t last_taken = began;
  int64_t unread = UnreadBytes(fd_);
  while (failure_.empty() && Backlogged() > 0) {
    const uint64_t now = wait.NowMilliseconds();
    const uint64_t quiet_left = kEndQuietMilliseconds - std::min<uint64_t>(
                                                            now - last_taken, kEndQuietMilliseconds);
    const uint64_t limit_left = kEndWaitLimitMilliseconds - std::min<uint64_t>(
                                                                now - began, kEndWaitLimitMilliseconds);
    if (quiet_left == 0 || limit_left == 0) break;
    const uint64_t look = std::min({quiet_left, limit_left, uint64_t{kEndLookMilliseconds}});
    if (wait.Wait(fd_, interrupt_fd, static_cast<int>(look)) ==
        ConsoleEndWait::Outcome::Interrupted) {
      break;
    }
    const std::size_t waiting = Backlogged();
    Drain();
    // Taken: written from the backlog, or read by the reader from what the descriptor holds.
    const int64_t unread_now = UnreadBytes(fd_);
    if (Backlogged() < waiting || (unread >= 0 && unread_now >= 0 && unread_now < unread)) {
      last_taken = wait.NowMilliseconds();
    }
    unread = unread_now;
  }
  DropBacklog();
}

void HostConsole::Reason(std::string_view text) {
  WriteReasonLine(reason_fd_, text);
}

void HostConsole::EndLine() {
  if (at_line_start_ || !failure_.empty()) return;
  try {
    Write("\r\n");
  } catch (const FileError&) {
  }
}

void HostConsole::NoteDroppedText() {
  if (dropped_bytes_ == 0) return;
  WriteReasonLine(reason_fd_, "the console took no more text for a while: " +
                                  std::to_string(dropped_bytes_) + " bytes of it were not shown");
  dropped_bytes_ = 0;
}

HostTrace::~HostTrace() {
  if (fd_ >= 0) ::close(fd_);
}

void HostTrace::WriteLine(std::string_view line) {
  if (fd_ < 0) return;
  // A line cut short before is ended first, so that every line a reader finds is whole.
  const std::string text = (at_line_start_ ? "" : "\n") + std::string(line) + "\n";
  // What the descriptor does not take now is dropped, as is all after a failed write.
  const std::size_t taken = failure_ != 0 ? 0 : WriteWhileTaken(fd_, text, failure_);
  if (taken > 0) at_line_start_ = text[taken - 1] == '\n';
  dropped_bytes_ += text.size() - taken;
}

std::string HostTrace::Close() {
  std::string loss;
  if (fd_ >= 0 && ::close(fd_) != 0 && errno != EINTR && failure_ == 0) failure_ = errno;
  fd_ = -1;
  if (failure_ != 0) {
    loss = "the trace " + shown_ + " was cut short: " + std::strerror(failure_) + "; " +
           std::to_string(dropped_bytes_) + " bytes of it were not written";
  } else if (dropped_bytes_ > 0) {
    loss = "the trace " + shown_ + " took no more text for a while: " +
           std::to_string(dropped_bytes_) + " bytes of it were dropped";
  }
  return loss;
}

void WriteReasonLine(int fd, std::string_view text) {
  if (fd < 0 || !TakesWrite(fd, kReasonWaitMilliseconds)) return;
  // Every name in a reason is shown escaped where it is put in; this holds for whatever else a
  // reason may carry (a host's message naming a path), and changes nothing already escaped.
  const std::string line = std::string(kReasonPrefix) + EscapeUnprintable(text) + "\n";
  [[maybe_unused]] ssize_t ignored = ::write(fd, line.data(), line.size());
}

}  // namespace kelvor
