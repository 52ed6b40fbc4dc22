// Real time for the emulated PC on the host: the monotonic clock, and sleeps that wait in ppoll()
// on the host lines and the signal pipe. A sleep first writes what the lines have gathered, ends
// early as soon as bytes (or the end of a link) arrive, so the machine delivers them at once, and
// otherwise lasts to its deadline and no longer: the PC counts its waits from deadlines, so
// thousands of 1 ms waits add no drift. A termination signal ends the sleep by throwing
// TerminationSignal, once; the sleeps after it (the termination handlers' own waits) run on,
// with the lines no longer paced so that they end promptly.
#pragma once

#include <poll.h>

#include <cstdint>
#include <vector>

#include "machine/host/host_console.h"
#include "machine/host/host_line.h"
#include "machine/host/termination_signals.h"
#include "machine/pc/time_source.h"

namespace kelvor {

class HostTime final : public TimeSource {
 public:
  explicit HostTime(TerminationSignals& signals) : signals_(signals) {}

  // A line to serve while sleeping; not owned, and must outlive its use here.
  void AddLine(HostLine& line) { lines_.push_back(&line); }
  // The console whose backlog every sleep hands over as it takes it; not owned.
  void SetConsole(HostConsole* console) { console_ = console; }

  uint64_t Now() override;
  void SleepUntil(uint64_t deadline) override;

  // Throws TerminationSignal if a signal has arrived (for the waits that are not sleeps, like
  // the help screen's key wait).
  void CheckSignals();

 private:
  // What one sleep watches: a descriptor per line direction, and which line and direction each
  // is. Kept between sleeps so that the wait loop does not allocate a hundred times a second.
  struct Watched {
    HostLine* Line;  // null: the console's backlog
    bool Input;
  };

  // Waits a short while towards `deadline` when ppoll fails with no line left to blame.
  void PauseWithoutLines(uint64_t deadline);
  // Hands each line's gathered bytes to the host and fills fds_ and watched_ with the signal
  // pipe and what each line waits for.
  void WatchLines();
  // After a ppoll that found `ready` descriptors: reads the lines that have input and writes
  // those that can take output; true when something arrived.
  bool ServeReadyLines(int ready);

  TerminationSignals& signals_;
  std::vector<HostLine*> lines_;
  HostConsole* console_ = nullptr;
  // When Now next looks at the signal pipe.
  uint64_t next_signal_check_ = 0;
  std::vector<pollfd> fds_;
  std::vector<Watched> watched_;
};

}  // namespace kelvor
