#include "machine/host/termination_signals.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "machine/host/fault_restore.h"

namespace kelvor {

namespace {

// The signals whose default action ends the process, apart from the faults and the real-time
// ones, which RunEndingSignals adds.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE,
                                  SIGALRM, SIGTERM,   SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                                  SIGPROF, SIGIO,     SIGPWR};
constexpr int kFaultSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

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

// Sent by another process (kill, sigqueue, tgkill): not a fault of this one.
bool SentFromOutside(const siginfo_t* info) {
  return info != nullptr &&
         (info->si_code == SI_USER || info->si_code == SI_QUEUE || info->si_code == SI_TKILL) &&
         info->si_pid != ::getpid();
}

void NoteFault(int number, siginfo_t* info, void* context);

struct sigaction FaultAction() {
  struct sigaction action {};
  action.sa_sigaction = NoteFault;
  sigemptyset(&action.sa_mask);
  for (int other : kEndingSignals) sigaddset(&action.sa_mask, other);
  // Reset at once: a second fault while this one is handled is the default's.
  action.sa_flags = SA_SIGINFO | SA_RESETHAND;
  return action;
}

void NoteFault(int number, siginfo_t* info, void* context) {
  if (SentFromOutside(info)) {
    // One sent on purpose ends the run as any other; the handler stays for the next.
    const int saved_errno = errno;
    const struct sigaction action = FaultAction();
    ::sigaction(number, &action, nullptr);
    errno = saved_errno;
    NoteSignal(number, info, context);
    return;
  }
  // The program went wrong (or aborted): nothing that allocates or unwinds may run. Put the
  // line and the standard streams back with async-signal-safe calls, then die of the signal
  // itself, its default now, so that its core or status comes as it would have. The signal is
  // blocked while its handler runs: raised here, it is taken once the handler returns.
  FaultRestore::RestoreAll();
  ::raise(number);
}

}  // namespace

std::vector<int> RunEndingSignals() {
  std::vector<int> numbers(std::begin(kEndingSignals), std::end(kEndingSignals));
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) numbers.push_back(number);
  return numbers;
}

std::vector<int> FaultSignals() {
  return std::vector<int>(std::begin(kFaultSignals), std::end(kFaultSignals));
}

std::string SignalName(int number) {
  if (number >= SIGRTMIN && number <= SIGRTMAX) {
    return number == SIGRTMIN ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(number - SIGRTMIN);
  }
  const char* name = ::sigabbrev_np(number);
  return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(number);
}

TerminationSignals::TerminationSignals(const std::vector<int>& ignored_at_start) {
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
    // stays ignored; SIGPIPE and SIGXFSZ are ignored by main in any case, so for them what main
    // found counts.
    const bool ignored_before =
        RaisedByOwnWrites(number)
            ? std::find(ignored_at_start.begin(), ignored_at_start.end(), number) !=
                  ignored_at_start.end()
            : watched.Previous.sa_handler == SIG_IGN;
    if (ignored_before) continue;
    if (::sigaction(number, &action, nullptr) == 0) watched_.push_back(watched);
  }
  const struct sigaction fault = FaultAction();
  for (int number : kFaultSignals) {
    Watched watched{number, {}};
    ::sigaction(number, nullptr, &watched.Previous);
    if (watched.Previous.sa_handler == SIG_IGN) continue;
    if (::sigaction(number, &fault, nullptr) == 0) watched_.push_back(watched);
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
