// How the simulated null-modem cable misbehaves: seeded random faults per byte, faults scripted
// at a given byte or moment, latency, and carrier cuts.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "machine/pc/line.h"

namespace kelvor::sim {

enum class Direction : uint8_t { AToB, BToA };

enum class FaultKind : uint8_t {
  Corrupt,       // the byte arrives changed (XorMask, or a random nonzero mask when 0)
  Drop,          // the byte never arrives
  Insert,        // Inserted bytes arrive right after the byte
  FramingError,  // the byte arrives flagged with a framing error
  ParityError,   // the byte arrives flagged with a parity error
  Break,         // a break arrives instead of the byte: 00h with break and framing error
  Delay,         // the byte arrives DelayNanoseconds later, and the bytes behind it no sooner
                 // than a character after it (a host that handed a write over late)
};

// A fault applied to one byte in one direction: the byte numbered ByteIndex (counting from 0 the
// bytes the sending UART sends that way), or, when AtNanoseconds is given instead, the first byte
// that starts leaving at or after that moment of virtual time.
struct ScriptedFault {
  Direction Dir = Direction::AToB;
  std::optional<uint64_t> ByteIndex;
  std::optional<uint64_t> AtNanoseconds;
  FaultKind Kind = FaultKind::Corrupt;
  uint8_t XorMask = 0;
  std::vector<uint8_t> Inserted;
  uint64_t DelayNanoseconds = 0;
};

// From FromNanoseconds until UntilNanoseconds the carrier is cut: DCD and DSR read low at the
// ends named, whatever the other end's DTR does.
struct CarrierCut {
  uint64_t FromNanoseconds = 0;
  uint64_t UntilNanoseconds = kNeverNanoseconds;
  bool SeenByA = true;
  bool SeenByB = true;
};

// From FromNanoseconds until UntilNanoseconds the line carries nothing either way: every byte
// that starts leaving then is lost (a peer that falls silent, the carrier still up).
struct LineSilence {
  uint64_t FromNanoseconds = 0;
  uint64_t UntilNanoseconds = 0;
};

struct CableOptions {
  uint64_t Seed = 1;
  // Chances per byte sent, drawn independently for each byte in each direction.
  double CorruptRate = 0;
  double DropRate = 0;
  double InsertRate = 0;
  // The random faults above hit only bytes that start leaving before this moment: the line is
  // clean from then on (the draws go on all the same, so the faults before it stay as they were).
  uint64_t RandomFaultsUntilNanoseconds = kNeverNanoseconds;
  std::vector<ScriptedFault> Faults;
  // Added to every byte's travel, both ways.
  uint64_t LatencyNanoseconds = 0;
  // Up to this much more travel, drawn anew for every byte from a stream of its own (so the faults
  // above stay where they were), as a host line's scheduling and buffering add: codes arrive a
  // fraction of a millisecond early or late against each other. A byte still arrives in order and
  // no sooner than a character after the one before it.
  uint64_t JitterNanoseconds = 0;
  // Bytes reach the far end only at whole multiples of this much virtual time, as a host hands
  // over what arrived in bursts (a socket's segments, a USB adapter's latency timer): each byte
  // waits for the next such moment, so a code arrives in one piece, or in two where a burst ends
  // inside it. Nothing when 0.
  uint64_t BurstNanoseconds = 0;
  std::vector<CarrierCut> CarrierCuts;
  std::vector<LineSilence> Silences;
  // Whether the cable keeps its wire log. The log holds every byte that crossed, so a long run
  // that does not look at it (a multi-megabyte transfer) leaves it off to keep its memory flat.
  bool KeepWireLog = true;
};

// Milliseconds of virtual time, for writing the times above.
constexpr uint64_t Milliseconds(uint64_t milliseconds) {
  return milliseconds * kNanosecondsPerMillisecond;
}

}  // namespace kelvor::sim
