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

}  // namespace

void HostConsole::Write(std::string_view text) {
  while (!text.empty()) {
    // Nobody reads the console (a full pipe, a terminal stopped with Ctrl-S): its text is lost
    // rather than the transfer held up and the signals that end a run left unheard.
    if (!TakesWrite(fd_, 0)) {
      dropped_bytes_ += text.size();
      return;
    }
    ssize_t written = ::write(fd_, text.data(), std::min(text.size(), kConsoleChunkBytes));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      std::string message =
          std::string("standard output: ") + std::strerror(written < 0 ? errno : ENOSPC);
      if (!failed_) {
        WriteReasonLine(reason_fd_, message);
        failed_ = true;
      }
      throw FileError(message);
    }
    at_line_start_ = text[static_cast<std::size_t>(written) - 1] == '\n';
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

void HostConsole::Reason(std::string_view text) {
  WriteReasonLine(reason_fd_, text);
}

void HostConsole::EndLine() {
  if (at_line_start_ || failed_) return;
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
  std::string_view rest = text;
  while (!rest.empty()) {
    if (failure_ != 0 || !TakesWrite(fd_, 0)) {
      dropped_bytes_ += rest.size();
      return;
    }
    const ssize_t written = ::write(fd_, rest.data(), std::min(rest.size(), kConsoleChunkBytes));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      dropped_bytes_ += rest.size();
      return;
    }
    if (written <= 0) {
      failure_ = written < 0 ? errno : ENOSPC;
      continue;
    }
    at_line_start_ = rest[static_cast<std::size_t>(written) - 1] == '\n';
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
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
