#include "machine/host/termination_signals.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace kelvor {

namespace {

// The signals whose default action ends the process, apart from the faults (see the header) and
// the real-time ones, which RunEndingSignals adds.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE,
                                  SIGALRM, SIGTERM,   SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                                  SIGPROF, SIGIO,     SIGPWR};

// Signals the kernel also raises for a write of this process's own.
bool RaisedByOwnWrites(int number) {
  return number == SIGPIPE || number == SIGXFSZ;
}

// The one piece of mutable global state in the program: a signal handler has no other way to
// reach the pipe. Set while a TerminationSignals exists, -1 otherwise.
volatile sig_atomic_t g_signal_pipe = -1;

void NoteSignal(int number, siginfo_t* info, void*) {
  // The kernel sends SIGPIPE and SIGXFSZ for a failed write as if the process had sent them to
  // itself; that write reports the failure, and the run goes on to say it.
  if (RaisedByOwnWrites(number) && info != nullptr && info->si_code == SI_USER &&
      info->si_pid == ::getpid()) {
    return;
  }
  const int saved_errno = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  [[maybe_unused]] ssize_t ignored = ::write(g_signal_pipe, &byte, 1);
  errno = saved_errno;
}

}  // namespace

std::vector<int> RunEndingSignals() {
  std::vector<int> numbers(std::begin(kEndingSignals), std::end(kEndingSignals));
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) numbers.push_back(number);
  return numbers;
}

std::string SignalName(int number) {
  if (number >= SIGRTMIN && number <= SIGRTMAX) {
    return number == SIGRTMIN ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(number - SIGRTMIN);
  }
  const char* name = ::sigabbrev_np(number);
  return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(number);
}

TerminationSignals::TerminationSignals() {
  if (g_signal_pipe != -1) throw std::logic_error("termination signals are already watched");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("cannot make the signal pipe");
  }
  read_fd_ = fds[0];
  write_fd_ = fds[1];
  g_signal_pipe = write_fd_;
  const std::vector<int> numbers = RunEndingSignals();
  struct sigaction action {};
  action.sa_sigaction = NoteSignal;
  sigemptyset(&action.sa_mask);
  for (int number : numbers) sigaddset(&action.sa_mask, number);
  // No SA_RESTART: a blocking read (the help screen's key wait) returns, so the run can end.
  action.sa_flags = SA_SIGINFO;
  watched_.reserve(numbers.size());
  for (int number : numbers) {
    Watched watched{number, {}};
    ::sigaction(number, nullptr, &watched.Previous);
    // A signal ignored by whoever started the program (nohup, a background job of a script)
    // stays ignored.
    if (watched.Previous.sa_handler == SIG_IGN && !RaisedByOwnWrites(number)) continue;
    if (::sigaction(number, &action, nullptr) == 0) watched_.push_back(watched);
  }
}

TerminationSignals::~TerminationSignals() {
  for (const Watched& watched : watched_) ::sigaction(watched.Number, &watched.Previous, nullptr);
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
