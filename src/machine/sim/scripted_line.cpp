/*
 * Plays back a script of arrivals and modem input changes against the time the caller passes in,
 * and records what the UART does. Arrivals wait in a queue that Receive empties, while input
 * changes stay in a sorted list, so the inputs can be looked up again for any moment. Both are
 * kept in order of time, which lets the lookups stop early.
 */
#include "machine/sim/scripted_line.h"

#include <algorithm>

namespace kelvor::sim {

void ScriptedLine::Arrive(uint8_t value, uint64_t at, uint8_t errors) {
  // A character cannot overtake the one before it on a wire.
  if (!arriving_.empty()) at = std::max(at, arriving_.back().At);
  // After a character queued for 500, one asked for at 300 also arrives at 500.
  arriving_.push_back(Arrival{at, LineByte{value, errors}});
}

void ScriptedLine::Arrive(std::string_view text, uint64_t at, uint64_t spacing) {
  for (const char c : text) {
    Arrive(static_cast<uint8_t>(c), at);
    at += spacing;
  }
}

void ScriptedLine::SetInputs(ModemInputs inputs, uint64_t at) {
  // Finds the place after any change at the same moment, so of two changes set for time 100 the
  // one added last takes effect.
  const auto later =
      std::upper_bound(inputs_.begin(), inputs_.end(), at,
                       [](uint64_t time, const InputChange& change) { return time < change.At; });
  inputs_.insert(later, InputChange{at, inputs});
}

uint64_t ScriptedLine::Transmit(uint8_t value, const LineSettings& settings, uint64_t now) {
  transmitted_.push_back(Transmission{value, now, settings});
  return instant_ ? 0 : settings.FrameNanoseconds();
}

std::optional<uint64_t> ScriptedLine::NextArrival(uint64_t) {
  if (arriving_.empty()) return std::nullopt;
  return arriving_.front().At;
}

std::optional<LineByte> ScriptedLine::Receive(uint64_t now) {
  if (arriving_.empty() || arriving_.front().At > now) return std::nullopt;
  const LineByte byte = arriving_.front().Byte;
  arriving_.pop_front();
  return byte;
}

void ScriptedLine::SetModemOutputs(bool dtr, bool rts, uint64_t) {
  dtr_ = dtr;
  rts_ = rts;
}

ModemInputs ScriptedLine::GetModemInputs(uint64_t now) {
  // Before the first change the default inputs hold.
  ModemInputs current;
  for (const InputChange& change : inputs_) {
    if (change.At > now) break;
    current = change.Inputs;
  }
  return current;
}

std::optional<uint64_t> ScriptedLine::NextInputChange(uint64_t now) {
  for (const InputChange& change : inputs_) {
    // Strictly later: a change at now is already in force in GetModemInputs, so the next one is
    // reported.
    if (change.At > now) return change.At;
  }
  return std::nullopt;
}

void ScriptedLine::Configure(const LineSettings& settings, uint64_t) {
  settings_ = settings;
  configurations_.push_back(settings);
}

}  // namespace kelvor::sim
