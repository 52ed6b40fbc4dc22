// Far ends that misbehave on purpose, for one machine alone: a peer that sends without a pause,
// one that answers everything with garbage, and one that is there but says nothing. Each keeps the
// carrier up, so that only the protocol's own limits can end the run.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "machine/pc/line.h"
#include "machine/sim/random.h"

namespace kelvor::sim {

// Sends back to back at the UART's rate from the moment it is wired, for ever: the next byte has
// always arrived by the time the last one was read, unless the program reads faster than the line
// carries. Bytes are seeded noise, or a pattern over and over ("y\n", what `yes` feeds a pipe,
// unless given).
class FloodLine final : public Line {
 public:
  explicit FloodLine(std::optional<uint64_t> seed = std::nullopt)
      : noise_(seed.value_or(0)), seeded_(seed.has_value()) {}
  explicit FloodLine(std::string pattern)
      : noise_(0), seeded_(false), pattern_(pattern.empty() ? "y\n" : std::move(pattern)) {}

  uint64_t Transmit(uint8_t value, const LineSettings& settings, uint64_t now) override;
  std::optional<uint64_t> NextArrival(uint64_t now) override;
  std::optional<LineByte> Receive(uint64_t now) override;
  void SetModemOutputs(bool, bool, uint64_t) override {}
  ModemInputs GetModemInputs(uint64_t) override { return {true, true, false, true}; }
  void Configure(const LineSettings& settings, uint64_t now) override;

  uint64_t Delivered() const { return delivered_; }

 private:
  Random noise_;
  bool seeded_;
  std::string pattern_ = "y\n";
  bool started_ = false;
  uint64_t next_at_ = 0;
  uint64_t frame_ = LineSettings{}.FrameNanoseconds();
  uint64_t delivered_ = 0;
};

// Answers every byte the program sends with up to three bytes of seeded noise, a few
// milliseconds later; never anything else.
class GarbageLine final : public Line {
 public:
  explicit GarbageLine(uint64_t seed) : noise_(seed) {}

  uint64_t Transmit(uint8_t value, const LineSettings& settings, uint64_t now) override;
  std::optional<uint64_t> NextArrival(uint64_t now) override;
  std::optional<LineByte> Receive(uint64_t now) override;
  void SetModemOutputs(bool, bool, uint64_t) override {}
  ModemInputs GetModemInputs(uint64_t) override { return {true, true, false, true}; }

 private:
  struct Arrival {
    uint64_t At = 0;
    uint8_t Value = 0;
  };
  Random noise_;
  std::deque<Arrival> arriving_;
};

// A far end with its line up that never sends a byte.
class SilentLine final : public Line {
 public:
  uint64_t Transmit(uint8_t, const LineSettings& settings, uint64_t) override {
    return settings.FrameNanoseconds();
  }
  std::optional<uint64_t> NextArrival(uint64_t) override { return std::nullopt; }
  std::optional<LineByte> Receive(uint64_t) override { return std::nullopt; }
  void SetModemOutputs(bool, bool, uint64_t) override {}
  ModemInputs GetModemInputs(uint64_t) override { return {true, true, false, true}; }
};

}  // namespace kelvor::sim
