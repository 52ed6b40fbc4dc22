// Real time for a machine on the host: the monotonic clock, and sleeps to an absolute deadline so
// that thousands of short waits add no drift. Nothing arrives to cut a sleep short: a machine with
// no host line attached has nothing to wake it.
#pragma once

#include <cstdint>

#include "platform/pc/time_source.h"

namespace kelvor {

class MonotonicClock final : public TimeSource {
 public:
  uint64_t Now() override;
  void SleepUntil(uint64_t deadline) override;
};

}  // namespace kelvor
