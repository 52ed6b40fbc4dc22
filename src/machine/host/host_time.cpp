#include "machine/host/host_time.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include "machine/host/monotonic_clock.h"

namespace kelvor {

namespace {

constexpr uint64_t kNanosecondsPerSecond = 1'000'000'000;
// How often a busy machine looks for a termination signal; well inside the 100 ms in which a
// signal must end the run.
constexpr uint64_t kSignalCheckIntervalNanoseconds = 10'000'000;

}  // namespace

uint64_t HostTime::Now() {
  const uint64_t nanoseconds = MonotonicNanoseconds();
  // The machine reads the clock at every access, busy or not: a signal that came while it never
  // sleeps (a line that floods it) is heard here. Not while an exception is already on its way
  // out, when a second one would end the process without its clean-up.
  if (nanoseconds >= next_signal_check_ && std::uncaught_exceptions() == 0) {
    next_signal_check_ = nanoseconds + kSignalCheckIntervalNanoseconds;
    CheckSignals();
  }
  return nanoseconds;
}

void HostTime::CheckSignals() {
  const bool was_ending = signals_.Ending();
  try {
    signals_.ThrowIfCaught();
  } catch (const TerminationSignal&) {
    if (!was_ending) {
      for (HostLine* line : lines_) line->StopPacing();
    }
    throw;
  }
}

void HostTime::PauseWithoutLines(uint64_t deadline) {
  // Even the signal pipe cannot be watched: sleep in short steps, looking at it between them.
  constexpr uint64_t kStepNanoseconds = 10'000'000;
  const uint64_t now = Now();
  const uint64_t left = deadline > now ? std::min(deadline - now, kStepNanoseconds) : 0;
  const timespec pause{static_cast<time_t>(left / kNanosecondsPerSecond),
                       static_cast<long>(left % kNanosecondsPerSecond)};
  ::nanosleep(&pause, nullptr);
  CheckSignals();
}

void HostTime::WatchLines() {
  fds_.clear();
  watched_.clear();
  fds_.push_back({signals_.Fd(), POLLIN, 0});
  if (console_ != nullptr) {
    console_->Drain();
    if (const int fd = console_->BackloggedFd(); fd >= 0) {
      fds_.push_back({fd, POLLOUT, 0});
      watched_.push_back({nullptr, false});
    }
  }
  for (HostLine* line : lines_) {
    line->WriteGathered();
    if (const int fd = line->WatchedInputFd(); fd >= 0) {
      fds_.push_back({fd, POLLIN, 0});
      watched_.push_back({line, true});
    }
    if (const int fd = line->WatchedOutputFd(); fd >= 0) {
      fds_.push_back({fd, POLLOUT, 0});
      watched_.push_back({line, false});
    }
  }
}

bool HostTime::ServeReadyLines(int ready) {
  // A signal that came before the sleep, or during it, shows here: the pipe is readable.
  if (ready > 0 && fds_[0].revents != 0) CheckSignals();
  bool arrived = false;
  if (ready <= 0) return arrived;
  for (size_t i = 0; i < watched_.size(); ++i) {
    if (fds_[i + 1].revents == 0) continue;
    if (watched_[i].Line == nullptr) {
      // The console has room: never a reason to end the sleep.
      console_->Drain();
    } else if (watched_[i].Input) {
      arrived = watched_[i].Line->ReadAvailable() || arrived;
    } else {
      watched_[i].Line->WriteGathered();
    }
  }
  return arrived;
}

void HostTime::SleepUntil(uint64_t deadline) {
  while (true) {
    WatchLines();
    const uint64_t now = Now();
    const uint64_t left = deadline > now ? deadline - now : 0;
    const timespec timeout{static_cast<time_t>(left / kNanosecondsPerSecond),
                           static_cast<long>(left % kNanosecondsPerSecond)};
    const int ready = ::ppoll(fds_.data(), fds_.size(), &timeout, nullptr);
    if (ready < 0 && errno != EINTR) {
      // Returning at once would be called again at once, for ever: the lines watched are down
      // (their carrier lost, the reason kept for the program), and the sleep goes on without
      // them.
      const std::string reason = std::string("ppoll: ") + std::strerror(errno);
      for (const Watched& line : watched_) {
        if (line.Line != nullptr) line.Line->Fail(reason);
      }
      if (watched_.empty()) PauseWithoutLines(deadline);
      if (Now() >= deadline) return;
      continue;
    }
    if (ServeReadyLines(ready) || Now() >= deadline) return;
  }
}

}  // namespace kelvor
