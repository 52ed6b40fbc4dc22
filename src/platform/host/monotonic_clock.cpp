/*
 * Reads the monotonic clock as a single count of nanoseconds and sleeps until a given count on
 * that same clock.
 */
#include "platform/host/monotonic_clock.h"

#include <time.h>

#include <cerrno>

namespace kelvor {

namespace {

constexpr uint64_t kNanosecondsPerSecond = 1'000'000'000;

}  // namespace

uint64_t MonotonicClock::Now() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * kNanosecondsPerSecond +
         static_cast<uint64_t>(now.tv_nsec);
}

void MonotonicClock::SleepUntil(uint64_t deadline) {
  timespec until;
  until.tv_sec = static_cast<time_t>(deadline / kNanosecondsPerSecond);
  until.tv_nsec = static_cast<long>(deadline % kNanosecondsPerSecond);
  // A signal ends the sleep early with EINTR. The deadline is absolute, so repeating the call adds
  // no time.
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

}  // namespace kelvor
