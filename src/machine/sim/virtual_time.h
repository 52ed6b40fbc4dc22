// One virtual clock for two programs that each run on their own thread, one at a time: a program
// runs until it sleeps, and then whichever sleeper is due first wakes (A before B on a tie) with
// the clock set to its wake time. Time passes only in sleeps, so a run is deterministic and a
// minute of waiting costs next to nothing.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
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
  VirtualTime(const VirtualTime&) = delete;
  VirtualTime& operator=(const VirtualTime&) = delete;

  uint64_t Now() const { return now_; }
  // The time source of one side's machine. Outside Run, a sleep simply moves the clock on.
  TimeSource& Clock(Side side) { return clocks_[static_cast<size_t>(side)]; }

  // Runs each given program on its own thread (an empty function: that side runs nothing) and
  // returns when all have returned. A side whose program has returned is finished; the other
  // goes on alone. Rethrows the first exception a program let out, once both have ended. A sleep
  // past `limit` (nanoseconds of virtual time, 0 for none) throws TimeLimitExceeded in the
  // sleeping program.
  void Run(std::function<void()> a, std::function<void()> b, uint64_t limit);

  // Something arrives for `side` at `when` (a byte, a modem line): if it sleeps, it wakes then
  // at the latest. Called by the running program's thread.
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
    // The side's thread is blocked on its condition variable and must be notified.
    bool Blocked = false;
  };

  void SleepUntil(int side, uint64_t deadline);
  void Body(int side, const std::function<void()>& program);
  // Chooses who runs next (-1: nobody), sets the clock to its wake time, and wakes its thread.
  // Called with the mutex held by `lock`; returns with it released.
  void HandOver(std::unique_lock<std::mutex>& lock);
  // Returns once it is `side`'s turn. Called with the mutex released.
  void AwaitTurn(int side);

  std::mutex mutex_;
  std::array<std::condition_variable, 2> turns_;
  uint64_t now_ = 0;
  uint64_t limit_ = 0;
  bool running_ = false;
  // Whose turn it is. Written under the mutex; read without it by a thread waiting for its turn,
  // so that a hand-over between two busy threads needs no system call.
  std::atomic<int> current_ = -1;
  std::array<SideState, 2> sides_{};
  std::exception_ptr first_error_;
  std::array<SideClock, 2> clocks_;
};

}  // namespace kelvor::sim
