#include "machine/sim/virtual_time.h"

#include <algorithm>
#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define KELVOR_TELL_SANITIZER_OF_STACKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVOR_TELL_SANITIZER_OF_STACKS 1
#endif
#endif
#if defined(KELVOR_TELL_SANITIZER_OF_STACKS)
#include <sanitizer/common_interface_defs.h>
#endif

namespace kelvor::sim {

namespace {

namespace context = boost::context;

// As much as a thread of the host gets, so that a program runs as deep here as it would on a
// thread; only the pages it touches are ever backed, and a guard page below ends an overflow.
constexpr std::size_t kStackBytes = 8u << 20;

// The sanitizer keeps a shadow of every stack: it must hear of each switch from one stack to
// another, or it takes the new stack for an overflow of the old one.
void StartSwitch([[maybe_unused]] void** saved, [[maybe_unused]] const void* bottom,
                 [[maybe_unused]] std::size_t size) {
#if defined(KELVOR_TELL_SANITIZER_OF_STACKS)
  __sanitizer_start_switch_fiber(saved, bottom, size);
#endif
}

void FinishSwitch([[maybe_unused]] void* saved, [[maybe_unused]] const void** bottom,
                  [[maybe_unused]] std::size_t* size) {
#if defined(KELVOR_TELL_SANITIZER_OF_STACKS)
  __sanitizer_finish_switch_fiber(saved, bottom, size);
#endif
}

// Allocates a program's stack and notes where it lies, for the sanitizer.
class NotedStack {
 public:
  explicit NotedStack(context::stack_context& noted) : noted_(&noted), stacks_(kStackBytes) {}
  context::stack_context allocate() {
    *noted_ = stacks_.allocate();
    return *noted_;
  }
  void deallocate(context::stack_context& stack) noexcept { stacks_.deallocate(stack); }

 private:
  context::stack_context* noted_;
  context::protected_fixedsize_stack stacks_;
};

}  // namespace

// Each program runs on a fiber of its own. A program that sleeps switches straight to the one
// whose turn it is (one switch per turn); Run's own stack gets the turn back only when both
// programs have ended.
class VirtualTime::Turns {
 public:
  static constexpr int kRun = -1;

  // Starts nothing yet: the program runs from its first turn.
  void Prepare(int side, VirtualTime& time, const std::function<void()>& program) {
    fibers_[Slot(side)] = context::fiber(
        std::allocator_arg, NotedStack(stacks_[side]),
        [this, side, &time, &program](context::fiber&& from) {
          Arrived(std::move(from), nullptr);
          time.Body(side, program);
          // The fiber and its stack go away as it hands the turn on.
          const int to = time.ChooseNext();
          if (to != kRun) time.Wake(to);
          resumer_ = side;
          StartSwitch(nullptr, Bottom(to), Size(to));
          return std::move(fibers_[Slot(to)]);
        });
  }

  // Gives the turn from `self` (a side, or kRun) to `to`; returns when `self` has it again.
  void Switch(int self, int to) {
    void* saved = nullptr;
    StartSwitch(&saved, Bottom(to), Size(to));
    resumer_ = self;
    context::fiber from = std::move(fibers_[Slot(to)]).resume();
    Arrived(std::move(from), saved);
  }

 private:
  static size_t Slot(int who) { return static_cast<size_t>(who + 1); }

  // Back on a stack: keeps whoever switched here (empty if it has ended) for its next turn.
  void Arrived(context::fiber&& from, void* saved) {
    const bool from_run = resumer_ == kRun;
    FinishSwitch(saved, from_run ? &run_bottom_ : nullptr, from_run ? &run_size_ : nullptr);
    fibers_[Slot(resumer_)] = std::move(from);
  }

  const void* Bottom(int who) const {
    if (who == kRun) return run_bottom_;
    const context::stack_context& stack = stacks_[static_cast<size_t>(who)];
    return static_cast<const char*>(stack.sp) - stack.size;
  }
  std::size_t Size(int who) const {
    return who == kRun ? run_size_ : stacks_[static_cast<size_t>(who)].size;
  }

  // Run's stack, then A's and B's, each held while it does not run.
  std::array<context::fiber, 3> fibers_;
  std::array<context::stack_context, 2> stacks_{};
  // Who switched last, so that the stack switched to knows whose the fiber it receives is.
  int resumer_ = kRun;
  const void* run_bottom_ = nullptr;
  std::size_t run_size_ = 0;
};

VirtualTime::VirtualTime() : clocks_{SideClock(*this, 0), SideClock(*this, 1)} {}

VirtualTime::~VirtualTime() = default;

void VirtualTime::Run(std::function<void()> a, std::function<void()> b, uint64_t limit) {
  const std::array<const std::function<void()>*, 2> programs{&a, &b};
  limit_ = limit;
  first_error_ = nullptr;
  turns_ = std::make_unique<Turns>();
  for (size_t i = 0; i < 2; ++i) {
    const bool present = static_cast<bool>(*programs[i]);
    sides_[i] = SideState{present, !present, present, now_};
    if (present) turns_->Prepare(static_cast<int>(i), *this, *programs[i]);
  }
  running_ = true;
  // The turn comes back here once both programs have ended.
  for (int next = ChooseNext(); next >= 0; next = ChooseNext()) {
    Wake(next);
    turns_->Switch(Turns::kRun, next);
  }
  running_ = false;
  turns_.reset();
  for (SideState& state : sides_) state = SideState{};
  const std::exception_ptr error = std::exchange(first_error_, nullptr);
  if (error) std::rethrow_exception(error);
}

void VirtualTime::Body(int side, const std::function<void()>& program) {
  try {
    program();
  } catch (const context::detail::forced_unwind&) {
    // The fiber is being taken down unfinished: let it unwind.
    throw;
  } catch (...) {
    if (!first_error_) first_error_ = std::current_exception();
  }
  sides_[side].Finished = true;
  sides_[side].Sleeping = false;
}

void VirtualTime::SleepUntil(int side, uint64_t deadline) {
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
  const int next = ChooseNext();
  Wake(next);
  // Due before the other, it goes straight on, with no switch.
  if (next != side) turns_->Switch(side, next);
}

int VirtualTime::ChooseNext() const {
  int next = -1;
  for (int i = 0; i < 2; ++i) {
    const SideState& state = sides_[i];
    if (!state.Sleeping || state.Finished) continue;
    if (next < 0 || state.Wake < sides_[next].Wake) next = i;
  }
  return next;
}

void VirtualTime::Wake(int side) {
  sides_[side].Sleeping = false;
  now_ = std::max(now_, sides_[side].Wake);
}

void VirtualTime::WakeBy(Side side, uint64_t when) {
  SideState& state = sides_[static_cast<size_t>(side)];
  if (state.Sleeping && when < state.Wake) state.Wake = std::max(when, now_);
}

}  // namespace kelvor::sim
