#include "machine/host/host_console.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file_error.h"

namespace kelvor {

void HostConsole::Write(std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd_, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      std::string message =
          std::string("standard output: ") + std::strerror(written < 0 ? errno : ENOSPC);
      if (!failed_) {
        std::string note = "kelvor: " + message + "\n";
        [[maybe_unused]] ssize_t ignored = ::write(2, note.data(), note.size());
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

void WriteReasonLine(int fd, std::string_view text) {
  if (fd < 0) return;
  const std::string line = "kelvor: " + std::string(text) + "\n";
  [[maybe_unused]] ssize_t ignored = ::write(fd, line.data(), line.size());
}

}  // namespace kelvor
