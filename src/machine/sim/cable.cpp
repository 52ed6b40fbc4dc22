/*
 * Carries bytes and modem lines between two UARTs in virtual time. Transmit hands a byte to Send,
 * which works out its arrival moment and its faults, and Launch queues the result on the sender's
 * wire. The receiving end reads that same wire, so each CableEnd transmits on its own index and
 * receives on the other's. Modem outputs are shared the same way: one end stores them and the
 * opposite end derives its inputs from them at the moment it asks.
 */
#include "machine/sim/cable.h"

#include <algorithm>

namespace kelvor::sim {

Cable::Cable(CableOptions options, VirtualTime* time)
    : options_(std::move(options)),
      time_(time),
      ends_{CableEnd(*this, Side::A), CableEnd(*this, Side::B)} {
  // Each direction draws from its own stream, so that what happens one way never shifts the
  // faults of the other.
  Random seeds(options_.Seed);
  // The order of these four draws is part of what a seed means: swapping two of them changes every
  // run made with that seed.
  wires_[0].Chance = Random(seeds.Next());
  wires_[1].Chance = Random(seeds.Next());
  wires_[0].Jitter = Random(seeds.Next());
  wires_[1].Jitter = Random(seeds.Next());
}

// Returns only the character time, without latency, jitter or delay: that is how long the sender
// is busy, not how long the byte travels.
uint64_t Cable::Send(Side from, uint8_t value, const LineSettings& settings, uint64_t now) {
  Wire& wire = wires_[Index(from)];
  const Direction direction = From(from);
  const uint64_t index = wire.BytesSent++;
  const std::optional<uint64_t> previous_sent_at = wire.LastSentAt;
  wire.LastSentAt = now;
  const uint64_t duration = settings.FrameNanoseconds();
  uint64_t arrives = now + duration + options_.LatencyNanoseconds;
  if (options_.JitterNanoseconds > 0)
    arrives += wire.Jitter.Next() % (options_.JitterNanoseconds + 1);

  // Every byte draws the same numbers whatever the rates, so that changing one rate does not
  // move the faults another rate produces.
  Random& chance = wire.Chance;
  const bool random_faults = now < options_.RandomFaultsUntilNanoseconds;
  // The draw stands left of the && on purpose: the other way round, short-circuiting would skip it
  // once random faults have ended and shift the later draws.
  const bool random_corrupt = chance.Unit() < options_.CorruptRate && random_faults;
  // Gives 1 to 255, never 0, since XOR with 0 would leave the byte as it was.
  const uint8_t random_mask = static_cast<uint8_t>(1 + chance.Next() % 255);
  const bool random_drop = chance.Unit() < options_.DropRate && random_faults;
  const bool random_insert = chance.Unit() < options_.InsertRate && random_faults;
  const uint8_t random_inserted = chance.Byte();

  // The arrival moment in the entry is provisional; it is set again below once delay, spacing and
  // bursts are settled.
  ByteFate fate{LineByte{value, 0},
                WireEntry{now, arrives, direction, value, value, WireFault::None, settings},
                random_drop,
                {}};
  for (const LineSilence& silence : options_.Silences) {
    if (silence.FromNanoseconds <= now && now < silence.UntilNanoseconds) fate.Dropped = true;
  }
  if (random_corrupt) {
    fate.Byte.Value = static_cast<uint8_t>(fate.Byte.Value ^ random_mask);
    fate.Entry.Fault = WireFault::Corrupted;
  }
  if (random_insert) fate.Inserted.push_back(random_inserted);
  ApplyScriptedFaults(direction, index, now, previous_sent_at, random_mask, fate);
  arrives += fate.DelayNanoseconds;
  // An uneven line still keeps its bytes in order, a character apart at least.
  if (options_.JitterNanoseconds > 0 || wire.Delayed) {
    // With 1 ms characters, a byte sent at 0 and delayed by 5 ms arrives at 6 ms. The next, sent
    // at 1 ms, would arrive at 2 ms and is held until 7 ms. Delayed stays set from then on, but
    // the maximum changes nothing once bytes arrive late enough by themselves.
    arrives = std::max(arrives, wire.LastArrives + duration);
  }
  wire.Delayed = wire.Delayed || fate.DelayNanoseconds > 0;
  if (options_.BurstNanoseconds > 0) {
    const uint64_t burst = options_.BurstNanoseconds;
    // Rounds up to a multiple of the burst: with 10, an arrival at 23 becomes 30, and one at 30
    // stays there.
    arrives = (arrives + burst - 1) / burst * burst;
  }
  wire.LastArrives = arrives;
  fate.Entry.ArrivesAt = arrives;
  // Bytes travel on the sender's wire towards the other end.
  Launch(wire, Other(from), fate, arrives, settings);
  return duration;
}

// Faults apply in list order on top of the random ones, and several can hit one byte: masks and
// error flags combine, delays add up, and the log entry keeps the last fault named.
void Cable::ApplyScriptedFaults(Direction direction, uint64_t index, uint64_t now,
                                std::optional<uint64_t> previous_sent_at, uint8_t random_mask,
                                ByteFate& fate) const {
  for (const ScriptedFault& fault : options_.Faults) {
    if (fault.Dir != direction) continue;
    bool hit = false;
    if (fault.ByteIndex) {
      hit = *fault.ByteIndex == index;
    } else if (fault.AtNanoseconds) {
      // The previous byte's moment makes this hit once. For a fault at 500 and bytes sent at 400,
      // 600 and 700, only the one at 600 matches, because the byte before 700 already left after
      // 500.
      hit = *fault.AtNanoseconds <= now &&
            (!previous_sent_at || *previous_sent_at < *fault.AtNanoseconds);
    }
    if (!hit) continue;
    switch (fault.Kind) {
      case FaultKind::Corrupt:
        fate.Byte.Value = static_cast<uint8_t>(fate.Byte.Value ^
                                               (fault.XorMask != 0 ? fault.XorMask : random_mask));
        fate.Entry.Fault = WireFault::Corrupted;
        break;
      case FaultKind::Drop:
        fate.Dropped = true;
        break;
      case FaultKind::Insert:
        fate.Inserted.insert(fate.Inserted.end(), fault.Inserted.begin(), fault.Inserted.end());
        break;
      case FaultKind::FramingError:
        fate.Byte.Errors = static_cast<uint8_t>(fate.Byte.Errors | kLineFramingError);
        fate.Entry.Fault = WireFault::FramingError;
        break;
      case FaultKind::ParityError:
        fate.Byte.Errors = static_cast<uint8_t>(fate.Byte.Errors | kLineParityError);
        fate.Entry.Fault = WireFault::ParityError;
        break;
      case FaultKind::Break:
        // Replaces the whole byte, so corruption and error flags set earlier are gone.
        fate.Byte = LineByte{0, static_cast<uint8_t>(kLineBreak | kLineFramingError)};
        fate.Entry.Fault = WireFault::Break;
        break;
      case FaultKind::Delay:
        fate.DelayNanoseconds += fault.DelayNanoseconds;
        break;
    }
  }
}

void Cable::Launch(Wire& wire, Side to, const ByteFate& fate, uint64_t arrives,
                   const LineSettings& settings) {
  WireEntry entry = fate.Entry;
  if (fate.Dropped) {
    // A loss overrides whatever fault the entry named before.
    entry.Fault = WireFault::Dropped;
  } else {
    entry.Received = fate.Byte.Value;
    wire.Travelling.push_back(InFlight{arrives, fate.Byte});
  }
  if (options_.KeepWireLog) log_.Add(entry);
  for (const uint8_t extra : fate.Inserted) {
    // Noise right behind the byte: it is there as soon as the byte is.
    wire.Travelling.push_back(InFlight{arrives, LineByte{extra, 0}});
    if (options_.KeepWireLog) {
      log_.Add(
          WireEntry{entry.SentAt, arrives, entry.Dir, 0, extra, WireFault::Inserted, settings});
    }
  }
  // Noise travels even when its byte is lost, so the far end is woken if either was queued.
  if (time_ != nullptr && (!fate.Dropped || !fate.Inserted.empty())) time_->WakeBy(to, arrives);
}

bool Cable::CarrierCutFor(Side side, uint64_t now) const {
  for (const CarrierCut& cut : options_.CarrierCuts) {
    const bool seen = side == Side::A ? cut.SeenByA : cut.SeenByB;
    if (seen && cut.FromNanoseconds <= now && now < cut.UntilNanoseconds) return true;
  }
  return false;
}

uint64_t Cable::CableEnd::Transmit(uint8_t value, const LineSettings& settings, uint64_t now) {
  return cable_.Send(side_, value, settings, now);
}

std::optional<uint64_t> Cable::CableEnd::NextArrival(uint64_t) {
  const auto& travelling = cable_.wires_[Index(Other(side_))].Travelling;
  // Looks only at the front, which relies on the queue being in arrival order. The moment returned
  // may already have passed if the byte has not been collected.
  if (travelling.empty()) return std::nullopt;
  return travelling.front().ArrivesAt;
}

std::optional<LineByte> Cable::CableEnd::Receive(uint64_t now) {
  auto& travelling = cable_.wires_[Index(Other(side_))].Travelling;
  if (travelling.empty() || travelling.front().ArrivesAt > now) return std::nullopt;
  const LineByte byte = travelling.front().Byte;
  travelling.pop_front();
  return byte;
}

void Cable::CableEnd::SetModemOutputs(bool dtr, bool rts, uint64_t now) {
  Outputs& outputs = cable_.outputs_[Index(side_)];
  // Repeating the same levels neither logs nor wakes. Both outputs start low, so a first call with
  // both low does nothing either.
  if (outputs.Dtr == dtr && outputs.Rts == rts) return;
  outputs = Outputs{dtr, rts};
  if (cable_.options_.KeepWireLog) cable_.log_.Add(LineChange{now, From(side_), dtr, rts});
  if (cable_.time_ != nullptr) cable_.time_->WakeBy(Other(side_), now);
}

ModemInputs Cable::CableEnd::GetModemInputs(uint64_t now) {
  const Outputs& far = cable_.outputs_[Index(Other(side_))];
  const bool carrier = far.Dtr && !cable_.CarrierCutFor(side_, now);
  // A carrier cut lowers only the two inputs fed by the far DTR; the one fed by RTS stays as it
  // is.
  return ModemInputs{far.Rts, carrier, false, carrier};
}

std::optional<uint64_t> Cable::CableEnd::NextInputChange(uint64_t now) {
  std::optional<uint64_t> next;
  for (const CarrierCut& cut : cable_.options_.CarrierCuts) {
    if (!(side_ == Side::A ? cut.SeenByA : cut.SeenByB)) continue;
    for (const uint64_t edge : {cut.FromNanoseconds, cut.UntilNanoseconds}) {
      // Finds the nearest edge strictly after `now`: for a cut from 100 to 200, asking at 100
      // gives 200. Only cuts are covered here, as SetModemOutputs wakes the other end itself. An
      // edge need not change an input, for instance while the far DTR is low.
      if (edge > now && edge != kNeverNanoseconds && (!next || edge < *next)) next = edge;
    }
  }
  return next;
}

}  // namespace kelvor::sim
