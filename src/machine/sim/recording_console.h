// A console that keeps what a simulated program writes, its reasons apart from its texts: for
// transcripts, the soak's judgements and the tests.
//
// It can stall, as a host's console does when its reader is late or slow or a terminal is
// stopped with Ctrl-S: for stretches of virtual time it takes no text, and what the program
// writes then waits behind what waits already, taken in order once the stretch is over. The
// program never waits for it, as it never waits for a host's console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/console.h"

namespace kelvor::sim {

// A stretch of virtual time in which a console takes no text: [From, Until) in nanoseconds.
struct ConsoleStall {
  uint64_t FromNanoseconds = 0;
  uint64_t UntilNanoseconds = 0;
};

class RecordingConsole : public Console {
 public:
  // How long the end of a run waits for a stalled console to take its text, as the host's does.
  static constexpr int kEndWaitMilliseconds = 10'000;

  void Write(std::string_view text) override {
    written_ += text;
    waiting_ += text;
    TakeWaiting();
  }
  void Reason(std::string_view text) override { reasons_.emplace_back(text); }

  // A fault point that only the soak turns on: the console takes nothing during `stalls`, read
  // on `clock` (the machine's virtual clock).
  void StallDuring(std::vector<ConsoleStall> stalls, std::function<uint64_t()> clock) {
    stalls_ = std::move(stalls);
    clock_ = std::move(clock);
  }
  // The end of the run: waits, a millisecond at a time through `wait_a_millisecond`, at most
  // kEndWaitMilliseconds for the console to take what waits. What it has not taken then stays
  // in Waiting().
  void Finish(const std::function<void()>& wait_a_millisecond) {
    for (int waited = 0; !waiting_.empty() && waited < kEndWaitMilliseconds; ++waited) {
      wait_a_millisecond();
      TakeWaiting();
    }
  }

  // Everything the console took so far, line ends included.
  const std::string& Text() const { return text_; }
  // Everything the program wrote so far, taken or not.
  const std::string& Written() const { return written_; }
  // What the program wrote that the console has not taken yet.
  const std::string& Waiting() const { return waiting_; }
  // The most text that ever waited at once.
  std::size_t MostWaiting() const { return most_waiting_; }
  void Clear() {
    text_.clear();
    written_.clear();
    waiting_.clear();
  }
  // The reasons given so far, one per failure.
  const std::vector<std::string>& Reasons() const { return reasons_; }

 private:
  bool Stalled() const {
    if (!clock_) return false;
    const uint64_t now = clock_();
    for (const ConsoleStall& stall : stalls_) {
      if (now >= stall.FromNanoseconds && now < stall.UntilNanoseconds) return true;
    }
    return false;
  }
  void TakeWaiting() {
    if (waiting_.size() > most_waiting_) most_waiting_ = waiting_.size();
    if (waiting_.empty() || Stalled()) return;
    text_ += waiting_;
    waiting_.clear();
  }

  std::string text_;
  std::string written_;
  std::string waiting_;
  std::size_t most_waiting_ = 0;
  std::vector<ConsoleStall> stalls_;
  std::function<uint64_t()> clock_;
  std::vector<std::string> reasons_;
};

}  // namespace kelvor::sim
