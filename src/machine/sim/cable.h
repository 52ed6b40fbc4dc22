// The simulated null-modem cable: each end's transmitted data to the other's received data, DTR
// to the other end's DSR and DCD, RTS to its CTS. A byte travels for one character time at the
// sending UART's rate (ten bit-times at 8N1), plus any latency, and the faults of CableOptions
// happen on the way. Every byte and line change goes into the wire log.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "machine/pc/line.h"
#include "machine/sim/cable_options.h"
#include "machine/sim/random.h"
#include "machine/sim/virtual_time.h"
#include "machine/sim/wire_log.h"

namespace kelvor::sim {

class Cable {
 public:
  // `time`, when given, is told when something arrives so that a sleeping end wakes for it.
  explicit Cable(CableOptions options, VirtualTime* time = nullptr);
  Cable(const Cable&) = delete;
  Cable& operator=(const Cable&) = delete;

  Line& End(Side side) { return ends_[static_cast<size_t>(side)]; }
  const WireLog& Log() const { return log_; }
  const CableOptions& Options() const { return options_; }

 private:
  class CableEnd final : public Line {
   public:
    CableEnd(Cable& cable, Side side) : cable_(cable), side_(side) {}
    uint64_t Transmit(uint8_t value, const LineSettings& settings, uint64_t now) override;
    std::optional<uint64_t> NextArrival(uint64_t now) override;
    std::optional<LineByte> Receive(uint64_t now) override;
    void SetModemOutputs(bool dtr, bool rts, uint64_t now) override;
    ModemInputs GetModemInputs(uint64_t now) override;
    std::optional<uint64_t> NextInputChange(uint64_t now) override;

   private:
    Cable& cable_;
    Side side_;
  };

  struct InFlight {
    uint64_t ArrivesAt = 0;
    LineByte Byte;
  };

  // One direction of travel: what is on its way to the receiving end, and the seeded chances.
  struct Wire {
    std::deque<InFlight> Travelling;
    Random Chance{0};
    uint64_t BytesSent = 0;
    // When the previous byte started leaving, for faults scripted at a moment.
    std::optional<uint64_t> LastSentAt;
    Random Jitter{0};
    // When the previous byte arrived (with jitter, a byte is never let overtake it).
    uint64_t LastArrives = 0;
    // A byte this way was delayed: the ones behind it keep their order.
    bool Delayed = false;
  };

  struct Outputs {
    bool Dtr = false;
    bool Rts = false;
  };

  static size_t Index(Side side) { return static_cast<size_t>(side); }
  static Side Other(Side side) { return side == Side::A ? Side::B : Side::A; }
  static Direction From(Side side) { return side == Side::A ? Direction::AToB : Direction::BToA; }

  // What becomes of one byte on its way: as it arrives, whether it arrives, what noise follows it.
  struct ByteFate {
    LineByte Byte;
    WireEntry Entry;
    bool Dropped = false;
    std::vector<uint8_t> Inserted;
    uint64_t DelayNanoseconds = 0;
  };

  uint64_t Send(Side from, uint8_t value, const LineSettings& settings, uint64_t now);
  // The faults scripted for the `index`th byte of `direction`, sent at `now`.
  void ApplyScriptedFaults(Direction direction, uint64_t index, uint64_t now,
                           std::optional<uint64_t> previous_sent_at, uint8_t random_mask,
                           ByteFate& fate) const;
  // Puts the byte and its noise on the wire towards `to`, logs them and wakes `to` for them.
  void Launch(Wire& wire, Side to, const ByteFate& fate, uint64_t arrives,
              const LineSettings& settings);
  bool CarrierCutFor(Side side, uint64_t now) const;

  CableOptions options_;
  VirtualTime* time_;
  WireLog log_;
  std::array<Wire, 2> wires_;  // indexed by the sending side
  std::array<Outputs, 2> outputs_{};
  std::array<CableEnd, 2> ends_;
};

}  // namespace kelvor::sim
