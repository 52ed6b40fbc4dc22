#include "machine/host/termination_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace kelvor {

namespace {

constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};

// The one piece of mutable global state in the program: a signal handler has no other way to
// reach the pipe. Set while a TerminationSignals exists, -1 otherwise.
volatile sig_atomic_t g_signal_pipe = -1;

void NoteSignal(int number) {
  const int saved_errno = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  [[maybe_unused]] ssize_t ignored = ::write(g_signal_pipe, &byte, 1);
  errno = saved_errno;
}

}  // namespace

TerminationSignals::TerminationSignals() {
  if (g_signal_pipe != -1) throw std::logic_error("termination signals are already watched");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("cannot make the signal pipe");
  }
  read_fd_ = fds[0];
  write_fd_ = fds[1];
  g_signal_pipe = write_fd_;
  struct sigaction action {};
  action.sa_handler = NoteSignal;
  sigemptyset(&action.sa_mask);
  for (int number : kSignals) sigaddset(&action.sa_mask, number);
  // No SA_RESTART: a blocking read (the help screen's key wait) returns, so the run can end.
  action.sa_flags = 0;
  for (int i = 0; i < 3; ++i) {
    // A signal ignored by whoever started the program (nohup, a background job of a script)
    // stays ignored.
    ::sigaction(kSignals[i], nullptr, &previous_[i]);
    installed_[i] = previous_[i].sa_handler != SIG_IGN;
    if (installed_[i]) ::sigaction(kSignals[i], &action, nullptr);
  }
}

TerminationSignals::~TerminationSignals() {
  for (int i = 0; i < 3; ++i) {
    if (installed_[i]) ::sigaction(kSignals[i], &previous_[i], nullptr);
  }
  g_signal_pipe = -1;
  ::close(read_fd_);
  ::close(write_fd_);
}

std::optional<int> TerminationSignals::Take() {
  unsigned char byte = 0;
  ssize_t got;
  do {
    got = ::read(read_fd_, &byte, 1);
  } while (got < 0 && errno == EINTR);
  if (got != 1) return std::nullopt;
  return static_cast<int>(byte);
}

void TerminationSignals::ThrowIfCaught() {
  while (const std::optional<int> number = Take()) {
    if (ending_) continue;
    ending_ = true;
    ending_number_ = *number;
    throw TerminationSignal(*number);
  }
}

}  // namespace kelvor
