#include "machine/sim/virtual_time.h"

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
      sides_[i] = SideState{present, !present, present, now_, false};
    }
    HandOver(lock);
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
    current_.store(-1);
    for (SideState& state : sides_) state = SideState{};
    error = first_error_;
    first_error_ = nullptr;
  }
  if (error) std::rethrow_exception(error);
}

void VirtualTime::Body(int side, const std::function<void()>& program) {
  AwaitTurn(side);
  std::exception_ptr error;
  try {
    program();
  } catch (...) {
    error = std::current_exception();
  }
  std::unique_lock lock(mutex_);
  if (error && !first_error_) first_error_ = error;
  sides_[side].Finished = true;
  sides_[side].Sleeping = false;
  HandOver(lock);
}

void VirtualTime::SleepUntil(int side, uint64_t deadline) {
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
    if (!first_error_) first_error_ = std::make_exception_ptr(error);
    throw error;
  }
  self.Sleeping = true;
  self.Wake = deadline;
  HandOver(lock);
  AwaitTurn(side);
}

void VirtualTime::AwaitTurn(int side) {
  // The other program usually sleeps again within microseconds: watch for the turn briefly
  // before blocking, yielding so that a loaded machine still runs the other thread.
  constexpr int kWatchRounds = 64;
  for (int round = 0; round < kWatchRounds; ++round) {
    if (current_.load(std::memory_order_acquire) == side) return;
    std::this_thread::yield();
  }
  std::unique_lock lock(mutex_);
  sides_[side].Blocked = true;
  turns_[side].wait(lock, [&] { return current_.load(std::memory_order_acquire) == side; });
  sides_[side].Blocked = false;
}

void VirtualTime::HandOver(std::unique_lock<std::mutex>& lock) {
  const int previous = current_.load(std::memory_order_relaxed);
  int next = -1;
  for (int i = 0; i < 2; ++i) {
    const SideState& state = sides_[i];
    if (!state.Sleeping || state.Finished) continue;
    if (next < 0 || state.Wake < sides_[next].Wake) next = i;
  }
  if (next >= 0) {
    sides_[next].Sleeping = false;
    now_ = std::max(now_, sides_[next].Wake);
  }
  // A program that goes on after its own sleep needs no thread woken.
  const bool notify = next >= 0 && next != previous && sides_[next].Blocked;
  current_.store(next, std::memory_order_release);
  lock.unlock();
  if (notify) turns_[next].notify_one();
}

void VirtualTime::WakeBy(Side side, uint64_t when) {
  std::unique_lock lock(mutex_);
  SideState& state = sides_[static_cast<size_t>(side)];
  if (state.Sleeping && when < state.Wake) state.Wake = std::max(when, now_);
}

}  // namespace kelvor::sim
