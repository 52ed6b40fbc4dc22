// One virtual clock for two programs that take turns on one thread, each on a stack of its own:
// a program runs until it sleeps, and then whichever sleeper is due first goes on (A before B on
// a tie) with the clock set to its wake time. Time passes only in sleeps, so a run is
// deterministic and a minute of waiting costs next to nothing. A turn passes by switching stacks
// (a few nanoseconds), never through the operating system, so a run where both programs wake at
// every byte still runs thousands of times faster than real time.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>

#include "machine/pc/time_source.h"

namespace kelvor::sim {

enum class Side : uint8_t { A = 0, B = 1 };

// A program slept past the run's time limit: it would never have ended.
class TimeLimitExceeded : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class VirtualTime {
 public:
  VirtualTime();
  ~VirtualTime();
  VirtualTime(const VirtualTime&) = delete;
  VirtualTime& operator=(const VirtualTime&) = delete;

  uint64_t Now() const { return now_; }
  // The time source of one side's machine. Outside Run, a sleep simply moves the clock on.
  TimeSource& Clock(Side side) { return clocks_[static_cast<size_t>(side)]; }

  // Runs each given program (an empty function: that side runs nothing) and returns when all
  // have returned. A side whose program has returned is finished; the other goes on alone.
  // Rethrows the first exception a program let out, once both have ended. A sleep past `limit`
  // (nanoseconds of virtual time, 0 for none) throws TimeLimitExceeded in the sleeping program.
  void Run(std::function<void()> a, std::function<void()> b, uint64_t limit);

  // Something arrives for `side` at `when` (a byte, a modem line): if it sleeps, it wakes then
  // at the latest. Called by the running program.
  void WakeBy(Side side, uint64_t when);

 private:
  class SideClock final : public TimeSource {
   public:
    SideClock(VirtualTime& time, int side) : time_(time), side_(side) {}
    uint64_t Now() override { return time_.now_; }
    void SleepUntil(uint64_t deadline) override { time_.SleepUntil(side_, deadline); }

   private:
    VirtualTime& time_;
    int side_;
  };

  struct SideState {
    bool InRun = false;
    bool Finished = false;
    bool Sleeping = false;
    uint64_t Wake = 0;
  };

  // The stacks and the switching between them, for the length of one Run.
  class Turns;

  void SleepUntil(int side, uint64_t deadline);
  void Body(int side, const std::function<void()>& program);
  // Whose turn it is next: the sleeper due first, A before B on a tie (-1: nobody).
  int ChooseNext() const;
  // Wakes `side`: it no longer sleeps, and the clock stands at its wake time.
  void Wake(int side);

  uint64_t now_ = 0;
  uint64_t limit_ = 0;
  bool running_ = false;
  std::array<SideState, 2> sides_{};
  std::exception_ptr first_error_;
  std::unique_ptr<Turns> turns_;
  std::array<SideClock, 2> clocks_;
};

}  // namespace kelvor::sim
