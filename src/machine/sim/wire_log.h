// What crossed the simulated cable, with virtual timestamps: every byte each way (with what the
// cable did to it) and every change of the DTR and RTS lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/pc/line.h"
#include "machine/sim/cable_options.h"

namespace kelvor::sim {

enum class WireFault : uint8_t {
  None,
  Corrupted,
  Dropped,
  Inserted,
  FramingError,
  ParityError,
  Break
};

struct WireEntry {
  // When the character started leaving the sender (for an inserted byte, the byte it follows).
  uint64_t SentAt = 0;
  // When the receiving end has it complete.
  uint64_t ArrivesAt = 0;
  Direction Dir = Direction::AToB;
  // As the sender wrote it (0 for an inserted byte) and as the receiver gets it.
  uint8_t Sent = 0;
  uint8_t Received = 0;
  WireFault Fault = WireFault::None;
  // The sending UART's divisor and framing.
  LineSettings Settings;

  friend bool operator==(const WireEntry&, const WireEntry&) = default;
};

struct LineChange {
  uint64_t At = 0;
  // The end whose outputs changed.
  Direction From = Direction::AToB;
  bool Dtr = false;
  bool Rts = false;

  friend bool operator==(const LineChange&, const LineChange&) = default;
};

class WireLog {
 public:
  void Add(const WireEntry& entry) {
    order_.push_back(false);
    entries_.push_back(entry);
  }
  void Add(const LineChange& change) {
    order_.push_back(true);
    changes_.push_back(change);
  }

  const std::vector<WireEntry>& Entries() const { return entries_; }
  const std::vector<LineChange>& LineChanges() const { return changes_; }
  // The bytes the sending end wrote in one direction, in order.
  std::vector<uint8_t> Sent(Direction direction) const;
  // The bytes the receiving end gets in one direction, in order of arrival: dropped bytes left
  // out, inserted ones in.
  std::vector<uint8_t> Received(Direction direction) const;
  // One line per event in the order they happened, e.g. "0.004166667 A>B 47 'G'" or
  // "1.000000000 B DTR 0 RTS 1"; faults are named at the end of the line.
  std::string Dump() const;

  friend bool operator==(const WireLog&, const WireLog&) = default;

 private:
  std::vector<WireEntry> entries_;
  std::vector<LineChange> changes_;
  // Which of the two each event was, in the order they happened (true: a line change).
  std::vector<bool> order_;
};

}  // namespace kelvor::sim
