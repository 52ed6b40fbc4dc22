// SIGINT, SIGTERM and SIGHUP as a way to end the run: the handler only notes the signal in a
// pipe, and the host's sleep, which watches the pipe, ends the run by throwing TerminationSignal.
// Program::Run lets it pass after running the termination handlers, and main turns it into the
// exit status 128 + the signal's number, as shells expect.
#pragma once

#include <csignal>
#include <optional>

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

class TerminationSignals {
 public:
  // Installs the handlers, except for a signal that is ignored already; the ones before are put
  // back on destruction. One instance at a time.
  TerminationSignals();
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
  int read_fd_ = -1;
  int write_fd_ = -1;
  bool ending_ = false;
  int ending_number_ = 0;
  struct sigaction previous_[3];
  bool installed_[3] = {false, false, false};
};

}  // namespace kelvor
