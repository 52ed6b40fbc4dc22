// The signals that end a run, in one place. Every signal whose default action would end the
// process and that comes from outside it (a user, a BBS, a shell's job control, `ulimit -St`) is
// a way to end the run: the handler only notes the signal in a pipe, and the host's sleep, which
// watches the pipe, ends the run by throwing TerminationSignal. Program::Run lets it pass after
// running the termination handlers, the platform puts every line and stream back as it found it,
// and main turns it into the exit status 128 + the signal's number, as shells expect.
//
// Two of them are also what the kernel sends a process for its own failed write: SIGPIPE (a
// reader that went away) and SIGXFSZ (a write across `ulimit -f`). Raised by this process's own
// write, they are the write's failure, which it reports itself (EPIPE, EFBIG); sent by another
// process, they end the run as any other. The faults (SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGTRAP, SIGSYS) are told the same way: sent by another process (`kill -ABRT`), they end the run
// as any other; raised by the program's own going wrong, they are not a state to go on running
// clean-up in, so the handler puts back only what FaultRestore keeps, with async-signal-safe calls,
// and the process then dies of the signal as by default (its core, its status).
#pragma once

#include <csignal>
#include <optional>
#include <string>
#include <vector>

namespace kelvor {

// Not a std::exception, so that no catch-all for errors swallows it on the way up.
class TerminationSignal {
 public:
  explicit TerminationSignal(int number) : number_(number) {}
  int Number() const { return number_; }
  int ExitStatus() const { return 128 + number_; }

 private:
  int number_;
};

// Every signal that ends a run, the real-time ones included.
std::vector<int> RunEndingSignals();
// The fault signals: the end of the run when another process sends one, the process's own death
// (after FaultRestore::RestoreAll) otherwise.
std::vector<int> FaultSignals();
// "SIGTERM", "SIGRTMIN+3"; "signal N" for a number the system has no name for.
std::string SignalName(int number);

class TerminationSignals {
 public:
  // Installs the handlers, except for a signal that is ignored already; the ones before are put
  // back on destruction. One instance at a time. SIGPIPE and SIGXFSZ, which main ignores for the
  // program's own writes before this is built, are watched unless `ignored_at_start` (the signals
  // that whoever started the program ignored, as main found them) names them.
  explicit TerminationSignals(const std::vector<int>& ignored_at_start = {});
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // Readable once a signal has arrived.
  int Fd() const { return read_fd_; }
  // The number of a signal that arrived and has not been taken yet.
  std::optional<int> Take();
  // Throws TerminationSignal for the first signal to arrive. Once it has thrown, later signals
  // are taken and ignored: the run is already ending.
  void ThrowIfCaught();
  bool Ending() const { return ending_; }
  // The signal that is ending the run, once Ending.
  int EndingNumber() const { return ending_number_; }

 private:
  struct Watched {
    int Number;
    struct sigaction Previous;
  };
  int read_fd_ = -1;
  int write_fd_ = -1;
  bool ending_ = false;
  int ending_number_ = 0;
  std::vector<Watched> watched_;
};

}  // namespace kelvor
