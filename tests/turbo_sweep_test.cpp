// Turbo (/T) swept against the standard pair, whole programs in simulation: every start offset of
// the two programs, and every byte of a small batch lost or garbled. Wherever the standard pair
// gets through, each pairing with a turbo end gets through too, with the same files, and no
// later: at a start offset no run ends later than the standard pair's, no stage up to the first
// data block begins later, and no end hears two codes of the other run together where the
// standard pair's does not; with a byte hit no run ends later.
//
// The start offsets run in 1 ms steps near the moment where the two openings cross and in wider
// steps beyond it (every ninth); KELVOR_SWEEP_STRIDE=1 in the environment runs every offset
// (32 040 runs) and every byte of the byte sweep at 115 200 bit/s, which otherwise samples every
// third: the two together take about a minute.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "machine/sim/cable_options.h"
#include "machine/sim/simulation.h"
#include "protocol/control_codes.h"
#include "support/program_pair.h"
#include "support/protocol_side.h"

namespace kelvor::test {
namespace {

using sim::Direction;

struct Pairing {
  const char* Name;
  bool SenderTurbo;
  bool ReceiverTurbo;
};

constexpr Pairing kStandardPair{"standard pair", false, false};
constexpr Pairing kTurboPairings[] = {
    {"turbo sender", true, false},
    {"turbo receiver", false, true},
    {"both turbo", true, true},
};

struct FileSpec {
  const char* Name;
  int Size;
};

struct RunSetup {
  int32_t Rate = 115200;
  int BlockSize = 255;
  bool Batch = false;
  std::vector<FileSpec> Files;
  // When the receiver's program starts after the sender's (before it, when negative).
  int OffsetMs = 0;
  std::vector<sim::ScriptedFault> Faults;
  // Each byte's travel beyond its own time on the line, both ways.
  uint64_t LatencyMs = 0;
  // A further start offset of the receiver, under a millisecond, and up to how much more each
  // byte's travel may take (drawn for every byte from JitterSeed).
  int64_t OffsetExtraNs = 0;
  uint64_t JitterNs = 0;
  uint64_t JitterSeed = 1;
  // Whether the ends are told that their line has a pace (a host socket, pipe or pseudo-terminal
  // has none: a turbo end then measures its guard on each code).
  bool Paced = true;
  // Bytes arrive only at whole multiples of this, in bursts, as a host hands them over.
  uint64_t BurstNs = 0;
};

struct Outcome {
  std::optional<int> SenderStatus;
  std::optional<int> ReceiverStatus;
  // The receiver's files, by name, with their content.
  std::map<std::string, std::string> Received;
  bool Succeeded = false;
  // When each of the sender's messages that is no control code began (batch headers and blocks).
  std::vector<uint64_t> StageStarts;
  // The bytes each way as messages, for the byte sweep.
  std::vector<WireMessage> Messages;
  // When the later of the two programs ended.
  uint64_t EndedNs = 0;
  // The replies either end collected that were longer than one code, as the trace tells: on a
  // clean line, codes of the peer that came too close together to be told apart.
  std::vector<std::string> RunTogether;
};

// Bytes of one message lie a character apart; two messages of one end at least a guard (2 ms
// with a pace, 0.3 ms or two characters without one).
uint64_t MessageGapNs(int32_t rate, bool paced) {
  if (rate >= 19200) return paced ? 1'000'000 : 300'000;
  return (paced ? 2 + 10'000 / rate : 2 * 10'000 / rate) * 1'000'000ull;
}

Outcome RunPair(const Pairing& pairing, const RunSetup& setup) {
  sim::CableOptions cable;
  cable.Faults = setup.Faults;
  cable.LatencyNanoseconds = sim::Milliseconds(setup.LatencyMs);
  cable.JitterNanoseconds = setup.JitterNs;
  cable.BurstNanoseconds = setup.BurstNs;
  cable.Seed = setup.JitterSeed;
  sim::SimulationOptions options;
  const int64_t offset_ns = static_cast<int64_t>(setup.OffsetMs) * 1'000'000 + setup.OffsetExtraNs;
  const auto delay = static_cast<uint64_t>(offset_ns >= 0 ? offset_ns : -offset_ns);
  (offset_ns >= 0 ? options.StartDelayNanosecondsB : options.StartDelayNanosecondsA) = delay;
  ProgramPair pair(cable, options);
  pair.A().KeepTrace = true;
  pair.B().KeepTrace = true;
  pair.A().Environment.PacedPorts.fill(setup.Paced);
  pair.B().Environment.PacedPorts.fill(setup.Paced);
  std::string names;
  for (std::size_t i = 0; i < setup.Files.size(); ++i) {
    pair.A().Directory.WriteFile(setup.Files[i].Name,
                                 TestData(setup.Files[i].Size, static_cast<int>(i)));
    names += std::string(" ") + setup.Files[i].Name;
  }
  const std::string rate = " /B" + std::to_string(setup.Rate);
  const std::string sender =
      "/S" + rate + " /Z" + std::to_string(setup.BlockSize) + (pairing.SenderTurbo ? " /T" : "");
  const std::string receiver = "/R" + rate + (pairing.ReceiverTurbo ? " /T" : "");
  if (setup.Batch) {
    pair.Run(sender + " /M" + names, receiver + " /M");
  } else {
    pair.Run(sender + names, receiver + names);
  }
  Outcome outcome;
  outcome.SenderStatus = pair.A().Status;
  outcome.ReceiverStatus = pair.B().Status;
  for (const std::string& name : pair.B().Files()) {
    outcome.Received[name] = pair.B().Directory.ReadFile(name);
  }
  outcome.Succeeded = outcome.SenderStatus == 0 && outcome.ReceiverStatus == 0 &&
                      outcome.Received.size() == setup.Files.size();
  for (std::size_t i = 0; i < setup.Files.size() && outcome.Succeeded; ++i) {
    const auto found = outcome.Received.find(setup.Files[i].Name);
    outcome.Succeeded = found != outcome.Received.end() &&
                        found->second == TestData(setup.Files[i].Size, static_cast<int>(i));
  }
  outcome.Messages =
      WireMessagesApart(pair.Simulation().Log(), MessageGapNs(setup.Rate, setup.Paced));
  outcome.EndedNs = pair.Simulation().NowNanoseconds();
  for (const ProgramSide* side : {&pair.A(), &pair.B()}) {
    for (const std::string& line : side->Trace) {
      const std::size_t reply = line.find("reply \"");
      const std::size_t ended = line.find("\" ended by ");
      if (reply != std::string::npos && ended != std::string::npos && ended - reply > 10) {
        outcome.RunTogether.push_back((side == &pair.A() ? "sender " : "receiver ") +
                                      line.substr(reply, ended + 1 - reply));
      }
    }
  }
  for (const WireMessage& message : From(outcome.Messages, Direction::AToB)) {
    if (message.Bytes.size() != 3) outcome.StageStarts.push_back(message.StartNs);
  }
  return outcome;
}

std::string Describe(const Outcome& outcome) {
  std::string text =
      "statuses " +
      (outcome.SenderStatus ? std::to_string(*outcome.SenderStatus) : std::string("none")) + "/" +
      (outcome.ReceiverStatus ? std::to_string(*outcome.ReceiverStatus) : std::string("none")) +
      ", files";
  for (const auto& [name, content] : outcome.Received) {
    text += " " + name + " (" + std::to_string(content.size()) + ")";
  }
  return text;
}

// How many failures a sweep shows in full; the count is always given.
constexpr std::size_t kShownFailures = 12;

struct Failures {
  std::size_t Count = 0;
  std::size_t Cases = 0;
  std::string Shown;
  void Add(const std::string& what) {
    if (++Count <= kShownFailures) Shown += "\n  " + what;
  }
  std::string Summary() const {
    return std::to_string(Count) + " failures in " + std::to_string(Cases) + " runs:" + Shown;
  }
};

// Runs the standard pair on `setup` and then every turbo pairing: each must succeed and end no
// later than the standard pair. `also`, when given, judges a turbo run that did both, and says
// what is wrong with it (nothing when all is well).
void RaceEveryPairing(const std::string& where, const RunSetup& setup, Failures& failures,
                      const std::function<std::string(const Pairing&, const Outcome&)>& also = {}) {
  const Outcome standard = RunPair(kStandardPair, setup);
  ++failures.Cases;
  if (!standard.Succeeded) {
    failures.Add(where + "standard pair failed, " + Describe(standard));
    return;
  }
  for (const Pairing& pairing : kTurboPairings) {
    const Outcome turbo = RunPair(pairing, setup);
    ++failures.Cases;
    if (!turbo.Succeeded) {
      failures.Add(where + pairing.Name + " failed, " + Describe(turbo));
    } else if (turbo.EndedNs > standard.EndedNs) {
      failures.Add(where + pairing.Name + " ended at " + std::to_string(Ms(turbo.EndedNs)) +
                   " ms, the standard pair at " + std::to_string(Ms(standard.EndedNs)) + " ms");
    } else if (also) {
      const std::string wrong = also(pairing, turbo);
      if (!wrong.empty()) failures.Add(where + pairing.Name + " " + wrong);
    }
  }
}

// Every offset within this distance of the crossing is run; beyond it every Stride()-th.
constexpr int kDenseBandMs = 40;
constexpr int kCiStrideMs = 9;
constexpr int kWidestOffsetMs = 400;

int Stride() {
  const char* text = std::getenv("KELVOR_SWEEP_STRIDE");
  if (text == nullptr) return kCiStrideMs;
  const int stride = std::atoi(text);
  return stride >= 1 ? stride : kCiStrideMs;
}

std::vector<int> Offsets() {
  std::vector<int> offsets;
  const int stride = Stride();
  for (int offset = -kWidestOffsetMs; offset <= kWidestOffsetMs; ++offset) {
    if (std::abs(offset) <= kDenseBandMs || (offset + kWidestOffsetMs) % stride == 0) {
      offsets.push_back(offset);
    }
  }
  return offsets;
}

// Up to the first data block: the batch header, the type block, the header-only block, the first
// data block.
std::size_t StagesCompared(const RunSetup& setup) {
  return setup.Batch ? 4 : 3;
}

// A start offset's own fraction of a millisecond: no two offsets land on the same point of a
// character, and a run is the same every time.
int64_t OffsetFractionNs(int offset) {
  return static_cast<int64_t>((static_cast<uint32_t>(offset + kWidestOffsetMs) * 7919u) % 1000u) *
         1000;
}

TEST(TurboSweep, AtEveryStartOffsetEveryPairingSucceedsNoTurboStageBeginsLaterAndNoRunEndsLater) {
  Failures failures;
  // At 115 200 bit/s the two openings cross only within a character or two of the same start;
  // at 2 400 bit/s a code takes 12.5 ms, and openings that partly overlap fall on the 1 ms grid;
  // with 50 ms of latency each way they cross wherever the starts lie within 100 ms, and a
  // crossing can no longer be told from an answer by its timing alone. At 120 ms the receiver's
  // second "GOO" of the data phase goes before a turbo sender's answer to the first can arrive,
  // and at 250 ms the receiver's opening goes again before the sender's answer to the crossed
  // one arrives: what the receiver sends next must not run into either repeat at the sender.
  //
  // Each offset carries a fraction of a millisecond of its own. The stages up to the first data
  // block must begin no later than the standard pair's, and the whole run must end no later.
  // Where a repeat went out before the answer to the first copy arrived, the receiver holds its
  // next code until the sender's collection of the repeat has ended. At 250 ms that is the
  // opening's repeat, which a standard receiver does not send: the type block may then begin
  // later by that hold, never by more, and the run still ends sooner.
  //
  // The same without a pace, where a turbo end's guard is measured on each code: 0.3 ms at
  // 115 200 bit/s (a socket's codes come in one piece, faster still, as in the rows whose bytes
  // arrive in bursts), two characters at 2 400 (a caller's modem behind a door's standard
  // streams).
  const struct {
    int32_t Rate;
    uint64_t LatencyMs;
    // How much later than the standard pair's a stage may begin.
    uint64_t StageSlackNs;
    bool Paced = true;
    uint64_t BurstNs = 0;
  } lines[] = {{115200, 0, 0},
               {2400, 0, 0},
               {115200, 50, 0},
               {115200, 120, 0},
               {115200, 250, sim::Milliseconds(OfferAgainMs(115200, true))},
               {115200, 0, 0, false},
               {115200, 0, 0, false, 1'000'000},
               {2400, 0, 0, false},
               {115200, 50, 0, false, 1'000'000}};
  for (const auto& line : lines) {
    for (const bool batch : {false, true}) {
      RunSetup setup;
      setup.Rate = line.Rate;
      setup.LatencyMs = line.LatencyMs;
      setup.Paced = line.Paced;
      setup.BurstNs = line.BurstNs;
      setup.Batch = batch;
      setup.Files = batch ? std::vector<FileSpec>{{"ONE.BIN", 300}, {"TWO.BIN", 60}}
                          : std::vector<FileSpec>{{"DATA.BIN", 300}};
      for (const int offset : Offsets()) {
        setup.OffsetMs = offset;
        setup.OffsetExtraNs = OffsetFractionNs(offset);
        const std::string where =
            std::to_string(line.Rate) + (line.Paced ? " bit/s" : " bit/s without a pace") +
            (line.BurstNs > 0 ? ", in bursts" : "") + ", latency " +
            std::to_string(line.LatencyMs) + " ms, " + (batch ? "batch" : "single") +
            ", receiver at " +
            std::to_string(static_cast<double>(offset) + Ms(setup.OffsetExtraNs)) + " ms: ";
        const Outcome standard = RunPair(kStandardPair, setup);
        ++failures.Cases;
        if (!standard.Succeeded) {
          failures.Add(where + "standard pair failed, " + Describe(standard));
          continue;
        }
        for (const Pairing& pairing : kTurboPairings) {
          const Outcome turbo = RunPair(pairing, setup);
          ++failures.Cases;
          if (!turbo.Succeeded) {
            failures.Add(where + pairing.Name + " failed, " + Describe(turbo));
            continue;
          }
          if (turbo.EndedNs > standard.EndedNs) {
            failures.Add(where + pairing.Name + " ended at " + std::to_string(Ms(turbo.EndedNs)) +
                         " ms, the standard pair at " + std::to_string(Ms(standard.EndedNs)) +
                         " ms");
          }
          // A repeat that runs into the next code costs the end that hears them a try.
          if (turbo.RunTogether.size() > standard.RunTogether.size()) {
            failures.Add(where + pairing.Name + ": " + turbo.RunTogether.front() +
                         ", the standard pair: " + std::to_string(standard.RunTogether.size()));
          }
          const std::size_t stages = StagesCompared(setup);
          if (turbo.StageStarts.size() < stages || standard.StageStarts.size() < stages) {
            failures.Add(where + pairing.Name + ": too few stages on the wire");
            continue;
          }
          for (std::size_t stage = 0; stage < stages; ++stage) {
            if (turbo.StageStarts[stage] > standard.StageStarts[stage] + line.StageSlackNs) {
              failures.Add(where + pairing.Name + ": stage " + std::to_string(stage + 1) +
                           " began at " + std::to_string(Ms(turbo.StageStarts[stage])) +
                           " ms, the standard pair's at " +
                           std::to_string(Ms(standard.StageStarts[stage])) + " ms");
              break;
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(failures.Count, 0u) << failures.Summary();
}

TEST(TurboSweep, AroundTheCrossingWithJitterEveryPairingEndsNoLaterThanTheStandardPair) {
  // A real line does not land on a grid: the receiver's start is stepped in fractions of a
  // character around the moment the two openings cross, and every byte's travel varies by up to
  // 0.3 ms, so that each code of either end arrives now just before and now just after the
  // other end's reply collection ends. Whatever the race, no pairing with a turbo end may end
  // later than the standard pair in the same race.
  const struct {
    int32_t Rate;
    int64_t WidestNs;
    int64_t StepNs;
    bool Paced = true;
    uint64_t BurstNs = 0;
  } lines[] = {{115200, 1'500'000, 25'000},
               {2400, 20'000'000, 250'000},
               {115200, 1'500'000, 25'000, false},
               {115200, 1'500'000, 25'000, false, 1'000'000},
               {2400, 20'000'000, 250'000, false}};
  constexpr uint64_t kJitterNs = 300'000;
  Failures failures;
  for (const auto& line : lines) {
    for (const bool batch : {false, true}) {
      RunSetup setup;
      setup.Rate = line.Rate;
      setup.Paced = line.Paced;
      setup.BurstNs = line.BurstNs;
      setup.Batch = batch;
      setup.JitterNs = kJitterNs;
      setup.Files = batch ? std::vector<FileSpec>{{"ONE.BIN", 300}, {"TWO.BIN", 60}}
                          : std::vector<FileSpec>{{"DATA.BIN", 300}};
      for (int64_t offset = -line.WidestNs; offset <= line.WidestNs; offset += line.StepNs) {
        setup.OffsetExtraNs = offset;
        setup.JitterSeed = static_cast<uint64_t>(offset + line.WidestNs) + 1;
        const std::string where =
            std::to_string(line.Rate) + " bit/s" + (line.Paced ? ", " : " without a pace, ") +
            (line.BurstNs > 0 ? "in bursts, " : "") + (batch ? "batch" : "single") +
            ", receiver at " + std::to_string(static_cast<double>(offset) / 1e6) + " ms: ";
        RaceEveryPairing(where, setup, failures);
      }
    }
  }
  EXPECT_EQ(failures.Count, 0u) << failures.Summary();
}

TEST(TurboSweep, AnOpeningHandedOverLateIsAnsweredInEveryPairingAndATurboReceiverTakesTheAnswer) {
  // A loaded host may hand an end's first code to the line late: the openings then cross
  // unevenly, and from about 10 ms on the sender's answer to the receiver's "GOO" arrives within
  // the 100 ms of silence that end the receiver's collection of the sender's own "GOO". A
  // standard receiver hears "GOOACK", no "ACK", and waits out its reply timeout (the sender's
  // schedule then costs two); a turbo receiver takes the "ACK" that ends it. Either end's opening
  // is held back from 0 to 16 ms (sub-millisecond steps, the receiver starting a fraction of a
  // millisecond either side of the sender): every pairing succeeds and ends no later than the
  // standard pair, and a turbo receiver ends within a quarter of a second of its run where
  // nothing was held back. In a batch the bytes held are those of the end's first "GOO" in the
  // standard pair's exchange, the opening of the first file after its header (in a turbo
  // pairing the same bytes may be another code: a late one of those must cost nothing either).
  Failures failures;
  for (const bool batch : {false, true}) {
    for (const Direction held : {Direction::AToB, Direction::BToA}) {
      for (const int64_t offset_ns : {-300'000, 0, 150'000}) {
        RunSetup setup;
        setup.Batch = batch;
        setup.Files = batch ? std::vector<FileSpec>{{"ONE.BIN", 300}, {"TWO.BIN", 60}}
                            : std::vector<FileSpec>{{"DATA.BIN", 300}};
        setup.OffsetExtraNs = offset_ns;
        std::map<std::string, uint64_t> prompt_ends;
        for (const Pairing& pairing : kTurboPairings) {
          prompt_ends[pairing.Name] = RunPair(pairing, setup).EndedNs;
        }
        std::size_t first = 0;
        for (const WireMessage& message : From(RunPair(kStandardPair, setup).Messages, held)) {
          if (message.Describe().find("GOO") != std::string::npos) break;
          first += message.Bytes.size();
        }
        for (uint64_t delay_ns = 250'000; delay_ns <= 16'000'000; delay_ns += 750'000) {
          RunSetup late = setup;
          for (std::size_t index = first; index < first + 3; ++index) {
            sim::ScriptedFault fault;
            fault.Dir = held;
            fault.ByteIndex = index;
            fault.Kind = sim::FaultKind::Delay;
            fault.DelayNanoseconds = delay_ns;
            late.Faults.push_back(fault);
          }
          const std::string where =
              std::string(batch ? "batch, " : "single, ") +
              std::string(held == Direction::AToB ? "the sender's" : "the receiver's") +
              " opening " + std::to_string(static_cast<double>(delay_ns) / 1e6) +
              " ms late, receiver at " + std::to_string(static_cast<double>(offset_ns) / 1e6) +
              " ms: ";
          RaceEveryPairing(
              where, late, failures, [&](const Pairing& pairing, const Outcome& turbo) {
                const uint64_t prompt = prompt_ends[pairing.Name];
                if (!pairing.ReceiverTurbo || turbo.EndedNs <= prompt + sim::Milliseconds(250))
                  return std::string();
                return "ended at " + std::to_string(Ms(turbo.EndedNs)) + " ms, " +
                       std::to_string(Ms(prompt)) + " ms with nothing held back";
              });
        }
      }
    }
  }
  EXPECT_EQ(failures.Count, 0u) << failures.Summary();
}

// Where a byte sits in the exchange, comparable between pairings: its direction, which message
// it belongs to once each run of repeats of one message counts as one (a turbo end repeats
// less), which copy of that message it is, and its place in the copy.
using ByteKey = std::tuple<Direction, std::size_t, std::size_t, std::size_t>;

// What one direction said, each run of repeats once.
std::vector<std::string> Said(const std::vector<WireMessage>& messages, Direction direction) {
  std::vector<std::string> said;
  for (const WireMessage& message : From(messages, direction)) {
    const std::string text = message.Describe();
    if (said.empty() || said.back() != text) said.push_back(text);
  }
  return said;
}

// For each thing a turbo pairing said, the same thing in the standard pair's exchange (by the
// longest common sequence of the two), or nothing for what only a turbo end says (a closing
// answered, a readiness, a repeat sent sooner).
std::vector<std::optional<std::size_t>> Align(const std::vector<std::string>& turbo,
                                              const std::vector<std::string>& standard) {
  const std::size_t n = turbo.size();
  const std::size_t m = standard.size();
  std::vector<std::vector<std::size_t>> longest(n + 1, std::vector<std::size_t>(m + 1, 0));
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      longest[i][j] = turbo[i] == standard[j] ? longest[i + 1][j + 1] + 1
                                              : std::max(longest[i + 1][j], longest[i][j + 1]);
    }
  }
  std::vector<std::optional<std::size_t>> same(n);
  for (std::size_t i = 0, j = 0; i < n && j < m;) {
    if (turbo[i] == standard[j]) {
      same[i++] = j++;
    } else if (longest[i + 1][j] >= longest[i][j + 1]) {
      ++i;
    } else {
      ++j;
    }
  }
  return same;
}

// The message number of a byte of what only a turbo end says.
constexpr std::size_t kTurboOnly = SIZE_MAX;

// Each byte's key; with `align`, the message numbers are the standard pair's (kTurboOnly for a
// byte of a message only a turbo end says).
std::vector<ByteKey> KeysOfBytes(const std::vector<WireMessage>& messages, Direction direction,
                                 const std::vector<std::optional<std::size_t>>* align = nullptr) {
  std::vector<ByteKey> keys;
  std::size_t said = 0;
  std::size_t copy = 0;
  std::string previous;
  bool first = true;
  for (const WireMessage& message : From(messages, direction)) {
    const std::string text = message.Describe();
    if (!first) {
      copy = text == previous ? copy + 1 : 0;
      if (text != previous) ++said;
    }
    first = false;
    previous = text;
    std::size_t number = said;
    if (align != nullptr) {
      number = said < align->size() && (*align)[said] ? *(*align)[said] : kTurboOnly;
    }
    for (std::size_t i = 0; i < message.Bytes.size(); ++i) {
      keys.emplace_back(direction, number, copy, i);
    }
  }
  return keys;
}

// The standard pair's case for a byte: the same copy of the same message, or the last copy the
// standard pair sent when the turbo pairing sent more.
template <typename Map>
typename Map::const_iterator Reference(const Map& standard, const ByteKey& key) {
  const auto exact = standard.find(key);
  if (exact != standard.end()) return exact;
  auto [direction, said, copy, offset] = key;
  for (std::size_t fewer = copy; fewer-- > 0;) {
    const auto found = standard.find(ByteKey{direction, said, fewer, offset});
    if (found != standard.end()) return found;
  }
  return standard.end();
}

// The byte numbered `index` that way lost, or garbled by its lowest bit.
sim::ScriptedFault HitByte(Direction direction, std::size_t index, sim::FaultKind kind) {
  sim::ScriptedFault fault;
  fault.Dir = direction;
  fault.ByteIndex = index;
  fault.Kind = kind;
  fault.XorMask = 0x01;
  return fault;
}

TEST(TurboSweep, WhereTheStandardPairSurvivesALostOrGarbledByteEveryTurboPairingDoesTooNoLater) {
  // Blocks of 33 data bytes: three and two data blocks, then two and one, so that the closing
  // meets the reply timeouts at two different points of their schedule.
  // And one file alone, without a batch's headers, so that a single run's opening and closing
  // meet every fault too.
  const std::vector<FileSpec> batches[] = {
      {{"ONE.BIN", 99}, {"TWO.BIN", 66}}, {{"ONE.BIN", 60}, {"TWO.BIN", 30}}, {{"ONE.BIN", 99}}};
  // At 9 600 bit/s on an exact line, every byte. At 115 200 bit/s with 20 ms of latency each
  // way, every byte's travel varied by up to 0.3 ms, and the receiver starting 0.4 ms after the
  // sender, so that the openings cross and every code lands a little off the grid: a turbo end
  // judges crossings and answers by its guard of 2 ms there, where a character is under 0.1 ms,
  // and by 0.3 ms when the ends are told that their line has no pace (its bytes
  // then arrive in bursts of 1 ms, as a host hands them over).
  // That line samples every third byte of the turbo pairings' exchanges, to keep the sweep
  // within a few seconds (every byte takes about 11 s of a core there);
  // KELVOR_SWEEP_STRIDE=1 runs every byte.
  const struct {
    int32_t Rate;
    uint64_t LatencyMs;
    uint64_t JitterNs;
    int64_t OffsetNs;
    std::size_t SampleEvery;
    bool Paced = true;
    uint64_t BurstNs = 0;
  } lines[] = {{9600, 0, 0, 0, 1},
               {115200, 20, 300'000, 400'000, 3},
               {115200, 20, 300'000, 400'000, 3, false, 1'000'000}};
  Failures failures;
  for (const auto& line : lines) {
    for (const auto& [files, kind] : {std::pair{batches[0], sim::FaultKind::Drop},
                                      std::pair{batches[0], sim::FaultKind::Corrupt},
                                      std::pair{batches[1], sim::FaultKind::Drop},
                                      std::pair{batches[1], sim::FaultKind::Corrupt},
                                      std::pair{batches[2], sim::FaultKind::Drop},
                                      std::pair{batches[2], sim::FaultKind::Corrupt}}) {
      RunSetup setup;
      setup.Rate = line.Rate;
      setup.LatencyMs = line.LatencyMs;
      setup.JitterNs = line.JitterNs;
      setup.OffsetExtraNs = line.OffsetNs;
      setup.Paced = line.Paced;
      setup.BurstNs = line.BurstNs;
      setup.BlockSize = 40;
      setup.Batch = files.size() > 1;
      setup.Files = files;
      const char* kind_name = kind == sim::FaultKind::Drop ? "lost" : "garbled";
      // The standard pair with each byte hit in turn, run when a turbo byte needs it: where each
      // byte sits in its exchange, and the outcomes by that place.
      const Outcome clean = RunPair(kStandardPair, setup);
      ASSERT_TRUE(clean.Succeeded) << line.Rate;
      std::map<ByteKey, std::size_t> standard_bytes;
      for (const Direction direction : {Direction::AToB, Direction::BToA}) {
        const std::vector<ByteKey> keys = KeysOfBytes(clean.Messages, direction);
        for (std::size_t index = 0; index < keys.size(); ++index)
          standard_bytes[keys[index]] = index;
      }
      std::map<ByteKey, Outcome> standard;
      const sim::FaultKind fault = kind;  // a lambda cannot name a structured binding
      const auto standard_outcome = [&](const ByteKey& key, std::size_t index) -> const Outcome& {
        auto found = standard.find(key);
        if (found == standard.end()) {
          RunSetup hit = setup;
          hit.Faults = {HitByte(std::get<0>(key), index, fault)};
          found = standard.emplace(key, RunPair(kStandardPair, hit)).first;
        }
        return found->second;
      };
      for (const Pairing& pairing : kTurboPairings) {
        const Outcome turbo_clean = RunPair(pairing, setup);
        ASSERT_TRUE(turbo_clean.Succeeded) << line.Rate << " bit/s, " << pairing.Name;
        for (const Direction direction : {Direction::AToB, Direction::BToA}) {
          const std::vector<std::optional<std::size_t>> align =
              Align(Said(turbo_clean.Messages, direction), Said(clean.Messages, direction));
          const std::vector<ByteKey> keys = KeysOfBytes(turbo_clean.Messages, direction, &align);
          for (std::size_t index = 0; index < keys.size(); ++index) {
            if (Stride() != 1 && index % line.SampleEvery != 0) continue;
            const std::string where =
                std::to_string(line.Rate) + (line.Paced ? " bit/s, " : " bit/s without a pace, ") +
                std::string(pairing.Name) + ", " + std::to_string(files[0].Size) +
                (files.size() > 1 ? " and " + std::to_string(files[1].Size) : std::string()) +
                " bytes, byte " + std::to_string(index) +
                (direction == Direction::AToB ? " to the receiver " : " to the sender ") +
                kind_name + ": ";
            ++failures.Cases;
            // A byte of what only a turbo end says is held against the standard pair's clean
            // run: losing it may cost the time turbo saved there, never more.
            const Outcome* reference = &clean;
            if (std::get<1>(keys[index]) != kTurboOnly) {
              const auto found = Reference(standard_bytes, keys[index]);
              if (found == standard_bytes.end()) {
                failures.Add(where + "no such message in the standard pair's exchange");
                continue;
              }
              reference = &standard_outcome(found->first, found->second);
            }
            if (!reference->Succeeded) continue;
            RunSetup hit = setup;
            hit.Faults = {HitByte(direction, index, kind)};
            const Outcome turbo = RunPair(pairing, hit);
            if (!turbo.Succeeded || turbo.Received != reference->Received) {
              failures.Add(where + Describe(turbo) +
                           "; the standard pair: " + Describe(*reference));
            } else if (turbo.EndedNs > reference->EndedNs) {
              failures.Add(where + "ended at " + std::to_string(Ms(turbo.EndedNs)) +
                           " ms, the standard pair at " + std::to_string(Ms(reference->EndedNs)) +
                           " ms");
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(failures.Count, 0u) << failures.Summary();
}

}  // namespace
}  // namespace kelvor::test
