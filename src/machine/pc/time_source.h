// Where a machine's time comes from: the host's monotonic clock, or a virtual clock in tests.
#pragma once

#include <cstdint>

namespace kelvor {

class TimeSource {
 public:
  virtual ~TimeSource() = default;

  // Nanoseconds since an arbitrary start; never goes back.
  virtual uint64_t Now() = 0;
  // Sleeps until `deadline`, or less when something arrives on a line in the meantime (a host
  // line becoming readable, a simulated byte falling due). The caller looks again at what is due
  // and sleeps anew when nothing is.
  virtual void SleepUntil(uint64_t deadline) = 0;
};

}  // namespace kelvor
