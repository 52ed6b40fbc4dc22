// The host's monotonic clock: it never steps back and ignores changes to the wall clock, so the
// machine's time and the host's give-up moments are read from it.
#pragma once

#include <time.h>

#include <cstdint>

#include "machine/pc/line.h"

namespace kelvor {

inline uint64_t MonotonicNanoseconds() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000 + static_cast<uint64_t>(now.tv_nsec);
}

inline uint64_t MonotonicMilliseconds() {
  return MonotonicNanoseconds() / kNanosecondsPerMillisecond;
}

}  // namespace kelvor
