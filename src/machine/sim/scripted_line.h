// A line whose far end is a test script: characters arrive at the moments the test names, the
// modem inputs change when it says, and everything the UART sends is kept with its time. For
// testing one machine alone, with ManualClock.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "machine/pc/line.h"

namespace kelvor::sim {

class ScriptedLine final : public Line {
 public:
  struct Transmission {
    uint8_t Value = 0;
    uint64_t At = 0;
    LineSettings Settings;
  };

  // Characters take their frame time at the UART's settings; an instant line takes none.
  void SetInstant(bool instant) { instant_ = instant; }

  // A character that arrives at `at` (after any queued before it), with kLine* error bits.
  void Arrive(uint8_t value, uint64_t at, uint8_t errors = 0);
  // Characters that arrive `spacing` apart, the first at `at`.
  void Arrive(std::string_view text, uint64_t at, uint64_t spacing = 0);
  // The modem inputs from `at` on (until a later change).
  void SetInputs(ModemInputs inputs, uint64_t at = 0);

  const std::vector<Transmission>& Transmitted() const { return transmitted_; }
  bool Dtr() const { return dtr_; }
  bool Rts() const { return rts_; }
  const LineSettings& Settings() const { return settings_; }
  // Every setting the UART reported, in order (the first one when it was wired).
  const std::vector<LineSettings>& Configurations() const { return configurations_; }
  // Characters not yet taken by the UART.
  size_t Waiting() const { return arriving_.size(); }

  uint64_t Transmit(uint8_t value, const LineSettings& settings, uint64_t now) override;
  std::optional<uint64_t> NextArrival(uint64_t now) override;
  std::optional<LineByte> Receive(uint64_t now) override;
  void SetModemOutputs(bool dtr, bool rts, uint64_t now) override;
  ModemInputs GetModemInputs(uint64_t now) override;
  std::optional<uint64_t> NextInputChange(uint64_t now) override;
  void Configure(const LineSettings& settings, uint64_t now) override;

 private:
  struct Arrival {
    uint64_t At = 0;
    LineByte Byte;
  };
  struct InputChange {
    uint64_t At = 0;
    ModemInputs Inputs;
  };

  bool instant_ = false;
  std::deque<Arrival> arriving_;
  std::vector<InputChange> inputs_;  // in order of time
  std::vector<Transmission> transmitted_;
  bool dtr_ = false;
  bool rts_ = false;
  LineSettings settings_;
  std::vector<LineSettings> configurations_;
};

}  // namespace kelvor::sim
