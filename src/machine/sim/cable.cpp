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
  wires_[0].Chance = Random(seeds.Next());
  wires_[1].Chance = Random(seeds.Next());
}

uint64_t Cable::Send(Side from, uint8_t value, const LineSettings& settings, uint64_t now) {
  Wire& wire = wires_[Index(from)];
  const Direction direction = From(from);
  const uint64_t index = wire.BytesSent++;
  const std::optional<uint64_t> previous_sent_at = wire.LastSentAt;
  wire.LastSentAt = now;
  const uint64_t duration = settings.FrameNanoseconds();
  const uint64_t arrives = now + duration + options_.LatencyNanoseconds;

  // Every byte draws the same numbers whatever the rates, so that changing one rate does not
  // move the faults another rate produces.
  Random& chance = wire.Chance;
  const bool random_corrupt = chance.Unit() < options_.CorruptRate;
  const uint8_t random_mask = static_cast<uint8_t>(1 + chance.Next() % 255);
  const bool random_drop = chance.Unit() < options_.DropRate;
  const bool random_insert = chance.Unit() < options_.InsertRate;
  const uint8_t random_inserted = chance.Byte();

  WireEntry entry{now, arrives, direction, value, value, WireFault::None, settings};
  LineByte byte{value, 0};
  bool dropped = random_drop;
  for (const LineSilence& silence : options_.Silences) {
    if (silence.FromNanoseconds <= now && now < silence.UntilNanoseconds) dropped = true;
  }
  std::vector<uint8_t> inserted;
  if (random_corrupt) {
    byte.Value = static_cast<uint8_t>(byte.Value ^ random_mask);
    entry.Fault = WireFault::Corrupted;
  }
  if (random_insert) inserted.push_back(random_inserted);

  for (const ScriptedFault& fault : options_.Faults) {
    if (fault.Dir != direction) continue;
    bool hit = false;
    if (fault.ByteIndex) {
      hit = *fault.ByteIndex == index;
    } else if (fault.AtNanoseconds) {
      hit = *fault.AtNanoseconds <= now &&
            (!previous_sent_at || *previous_sent_at < *fault.AtNanoseconds);
    }
    if (!hit) continue;
    switch (fault.Kind) {
      case FaultKind::Corrupt:
        byte.Value =
            static_cast<uint8_t>(byte.Value ^ (fault.XorMask != 0 ? fault.XorMask : random_mask));
        entry.Fault = WireFault::Corrupted;
        break;
      case FaultKind::Drop:
        dropped = true;
        break;
      case FaultKind::Insert:
        inserted.insert(inserted.end(), fault.Inserted.begin(), fault.Inserted.end());
        break;
      case FaultKind::FramingError:
        byte.Errors = static_cast<uint8_t>(byte.Errors | kLineFramingError);
        entry.Fault = WireFault::FramingError;
        break;
      case FaultKind::ParityError:
        byte.Errors = static_cast<uint8_t>(byte.Errors | kLineParityError);
        entry.Fault = WireFault::ParityError;
        break;
      case FaultKind::Break:
        byte = LineByte{0, static_cast<uint8_t>(kLineBreak | kLineFramingError)};
        entry.Fault = WireFault::Break;
        break;
    }
  }

  const Side to = Other(from);
  Wire& travel = wire;  // bytes travel on the sender's wire towards the other end
  if (dropped) {
    entry.Fault = WireFault::Dropped;
  } else {
    entry.Received = byte.Value;
    travel.Travelling.push_back(InFlight{arrives, byte});
  }
  if (options_.KeepWireLog) log_.Add(entry);
  for (const uint8_t extra : inserted) {
    // Noise right behind the byte: it is there as soon as the byte is.
    travel.Travelling.push_back(InFlight{arrives, LineByte{extra, 0}});
    if (options_.KeepWireLog) {
      log_.Add(WireEntry{now, arrives, direction, 0, extra, WireFault::Inserted, settings});
    }
  }
  if (time_ != nullptr && (!dropped || !inserted.empty())) time_->WakeBy(to, arrives);
  return duration;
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
  if (outputs.Dtr == dtr && outputs.Rts == rts) return;
  outputs = Outputs{dtr, rts};
  if (cable_.options_.KeepWireLog) cable_.log_.Add(LineChange{now, From(side_), dtr, rts});
  if (cable_.time_ != nullptr) cable_.time_->WakeBy(Other(side_), now);
}

ModemInputs Cable::CableEnd::GetModemInputs(uint64_t now) {
  const Outputs& far = cable_.outputs_[Index(Other(side_))];
  const bool carrier = far.Dtr && !cable_.CarrierCutFor(side_, now);
  return ModemInputs{far.Rts, carrier, false, carrier};
}

std::optional<uint64_t> Cable::CableEnd::NextInputChange(uint64_t now) {
  std::optional<uint64_t> next;
  for (const CarrierCut& cut : cable_.options_.CarrierCuts) {
    if (!(side_ == Side::A ? cut.SeenByA : cut.SeenByB)) continue;
    for (const uint64_t edge : {cut.FromNanoseconds, cut.UntilNanoseconds}) {
      if (edge > now && edge != kNeverNanoseconds && (!next || edge < *next)) next = edge;
    }
  }
  return next;
}

}  // namespace kelvor::sim
