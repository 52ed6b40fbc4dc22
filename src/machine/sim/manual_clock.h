// Virtual time for a machine that runs alone: sleeping jumps the clock to the deadline at once.
#pragma once

#include <cstdint>

#include "machine/pc/time_source.h"

namespace kelvor::sim {

class ManualClock final : public TimeSource {
 public:
  explicit ManualClock(uint64_t start = 0) : now_(start) {}

  uint64_t Now() override { return now_; }
  void SleepUntil(uint64_t deadline) override {
    if (deadline > now_) now_ = deadline;
  }
  // Moves time on without the machine noticing until its next access or wait.
  void Advance(uint64_t nanoseconds) { now_ += nanoseconds; }

 private:
  uint64_t now_;
};

}  // namespace kelvor::sim
