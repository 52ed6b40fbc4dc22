/*
 * Runs two programs on two threads that take turns, against a clock that jumps to the next wake
 * time instead of waiting for it. Run grants the first turn, Sleep passes the turn on and blocks
 * until it comes back, and Body gives it up for good when its program ends. One mutex guards the
 * turn, the clock and both sides' states.
 */
#include "platform/sim/virtual_time.h"

#include <algorithm>
#include <string>
#include <thread>

namespace kelvor::sim {

VirtualTime::VirtualTime() : clocks_{SideClock(*this, 0), SideClock(*this, 1)} {}

void VirtualTime::Run(std::function<void()> a, std::function<void()> b, uint64_t limit) {
  const std::array<std::function<void()>*, 2> programs{&a, &b};
  std::array<std::thread, 2> threads;
  {
    std::unique_lock lock(mutex_);
    limit_ = limit;
    first_error_ = nullptr;
    running_ = true;
    for (size_t i = 0; i < 2; ++i) {
      const bool present = static_cast<bool>(*programs[i]);
      // A program that is present starts as a sleeper due now, so HandOver can pick it; an absent
      // one counts as finished.
      sides_[i] = SideState{present, !present, present, now_};
    }
    // The first turn is settled before either thread exists. No wake-up is lost, because Body
    // checks current_ before it blocks.
    HandOver();
  }
  for (size_t i = 0; i < 2; ++i) {
    if (*programs[i]) {
      threads[i] = std::thread([this, i, &programs] { Body(static_cast<int>(i), *programs[i]); });
    }
  }
  for (std::thread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
  std::exception_ptr error;
  {
    std::unique_lock lock(mutex_);
    running_ = false;
    current_ = -1;
    for (SideState& state : sides_) state = SideState{};
    error = first_error_;
    first_error_ = nullptr;
  }
  if (error) std::rethrow_exception(error);
}

void VirtualTime::Body(int side, const std::function<void()>& program) {
  {
    std::unique_lock lock(mutex_);
    turn_.wait(lock, [&] { return current_ == side; });
  }
  std::exception_ptr error;
  try {
    program();
  } catch (...) {
    error = std::current_exception();
  }
  std::unique_lock lock(mutex_);
  // Only the first error is kept for Run to rethrow; the other program still runs on to its own
  // end.
  if (error && !first_error_) first_error_ = error;
  sides_[side].Finished = true;
  sides_[side].Sleeping = false;
  HandOver();
}

void VirtualTime::Sleep(int side, uint64_t deadline) {
  std::unique_lock lock(mutex_);
  deadline = std::max(deadline, now_);
  SideState& self = sides_[side];
  if (!running_ || !self.InRun || self.Finished) {
    // Nobody else to make way for: a sleep outside a run only moves the clock on.
    now_ = deadline;
    return;
  }
  if (limit_ != 0 && deadline > limit_) {
    const TimeLimitExceeded error("a program slept past the virtual time limit of " +
                                  std::to_string(limit_ / 1'000'000) + " ms");
    // Recorded before the throw, so Run reports it even if the program swallows the exception.
    if (!first_error_) first_error_ = std::make_exception_ptr(error);
    throw error;
  }
  self.Sleeping = true;
  self.Wake = deadline;
  HandOver();
  turn_.wait(lock, [&] { return current_ == side; });
}

// The caller holds the mutex. The sleeper with the earliest wake time goes next, side 0 on a tie:
// at time 100 with wakes 500 and 300, side 1 goes on at 300. With no sleeper left, current_
// becomes -1.
void VirtualTime::HandOver() {
  const int previous = current_;
  int next = -1;
  for (int i = 0; i < 2; ++i) {
    const SideState& state = sides_[i];
    if (!state.Sleeping || state.Finished) continue;
    if (next < 0 || state.Wake < sides_[next].Wake) next = i;
  }
  current_ = next;
  if (next < 0) return;
  sides_[next].Sleeping = false;
  now_ = std::max(now_, sides_[next].Wake);
  // A program that goes on after its own sleep needs no thread woken.
  if (next != previous) turn_.notify_all();
}

void VirtualTime::WakeBy(Side side, uint64_t when) {
  std::unique_lock lock(mutex_);
  SideState& state = sides_[static_cast<size_t>(side)];
  // A wake time is only brought forward, and not to before now. The turn stays where it is until
  // the next HandOver.
  if (state.Sleeping && when < state.Wake) state.Wake = std::max(when, now_);
}

}  // namespace kelvor::sim
