// The simulated null-modem cable: timing, faults, modem lines and the wire log, seen from the
// UARTs at both ends.
#include "machine/sim/cable.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "machine/pc/uart_8250.h"
#include "machine/sim/peer_port.h"
#include "machine/sim/simulation.h"

namespace kelvor::sim {
namespace {

constexpr uint64_t kMs = kNanosecondsPerMillisecond;
// One character at 9600 bit/s, 8N1.
constexpr uint64_t kFrame9600 = (10ull * 12 * 1'000'000'000 + 57'600) / 115'200;

// What one received byte looked like to B: its value, the line status that came with it and the
// virtual time when the program got it.
struct Arrival {
  uint8_t Value;
  uint8_t LineStatus;
  uint64_t At;
};

// Sends `bytes` from A at 9600 bit/s and records every byte B's UART takes, with its line
// status and the moment it was there.
std::vector<Arrival> SendAToB(Simulation& sim, const std::vector<uint8_t>& bytes) {
  std::vector<Arrival> arrivals;
  // Both programs run under the same virtual clock, and the vector is complete once Run has
  // returned.
  sim.Run(
      [&] {
        PeerPort port(sim.A());
        port.Open(9600);
        port.Send(bytes);
      },
      [&] {
        PeerPort port(sim.B());
        port.Open(9600);
        // The first 100 ms without a byte end the loop, so latency plus one character time must
        // stay below that or B would stop before the first byte came.
        while (const std::optional<uint8_t> byte = port.Receive(100)) {
          arrivals.push_back(Arrival{*byte, port.LastLineStatus(), sim.B().Now()});
        }
      });
  return arrivals;
}

TEST(CableTest, ByteArrivesOneCharacterTimePlusLatencyAfterItStarts) {
  // The odd 7 ns show that latency is added exactly and not rounded to milliseconds.
  for (const uint64_t latency : {uint64_t{0}, 1 * kMs, 25 * kMs + 7}) {
    CableOptions options;
    options.LatencyNanoseconds = latency;
    Simulation sim(options);
    const std::vector<Arrival> arrivals = SendAToB(sim, {0x10, 0x20, 0x30});
    ASSERT_EQ(arrivals.size(), 3u) << "latency " << latency;
    const std::vector<WireEntry>& log = sim.Log().Entries();
    ASSERT_EQ(log.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      // Bytes leave back to back, each starting when the one before has ended: the third starts at
      // 2 x 1041667 = 2083334 ns. Latency delays arrivals only, so the start times are the same in
      // each round.
      EXPECT_EQ(log[i].SentAt, i * kFrame9600) << "latency " << latency << " byte " << i;
      EXPECT_EQ(log[i].ArrivesAt, log[i].SentAt + kFrame9600 + latency) << "byte " << i;
      EXPECT_EQ(arrivals[i].At, log[i].ArrivesAt) << "latency " << latency << " byte " << i;
    }
  }
}

TEST(CableTest, WireLogLeftOffRecordsNothingYetBytesAndFaultsCrossAsWithIt) {
  std::vector<std::vector<Arrival>> runs;
  for (const bool keep : {true, false}) {
    CableOptions options;
    options.KeepWireLog = keep;
    // Byte 1 turns from 0x42 into 0x62 and 0x7E follows byte 2, so B gets 41 62 43 7E.
    options.Faults = {{Direction::AToB, 1, {}, FaultKind::Corrupt, 0x20, {}},
                      {Direction::AToB, 2, {}, FaultKind::Insert, 0, {0x7E}}};
    Simulation sim(options);
    runs.push_back(SendAToB(sim, {0x41, 0x42, 0x43}));
    EXPECT_EQ(sim.Log().Entries().empty(), !keep) << "keep " << keep;
    // Opening the ports raises modem lines, so a log that is kept has line changes as well as
    // bytes.
    EXPECT_EQ(sim.Log().LineChanges().empty(), !keep) << "keep " << keep;
  }
  // Stops the test before the fixed indexes below could run past a shorter result.
  ASSERT_EQ(runs[0].size(), 4u);
  ASSERT_EQ(runs[1].size(), runs[0].size());
  for (size_t i = 0; i < runs[0].size(); ++i) {
    EXPECT_EQ(runs[1][i].Value, runs[0][i].Value) << "byte " << i;
    EXPECT_EQ(runs[1][i].At, runs[0][i].At) << "byte " << i;
  }
  EXPECT_EQ(runs[1][1].Value, 0x62);
  EXPECT_EQ(runs[1][3].Value, 0x7E);
}

TEST(CableTest, CharacterTimeIsTheSendingUartsWhateverTheReceiverIsSetTo) {
  Simulation sim;
  uint64_t arrived = 0;
  sim.Run(
      [&] {
        PeerPort port(sim.A());
        port.Open(300);
        port.Send("Z");
      },
      [&] {
        PeerPort port(sim.B());
        port.Open(115200);
        // The wait has to outlast one character at 300 bit/s, about 33 ms.
        port.Receive(1000);
        arrived = sim.B().Now();
      });
  // 384 is the divisor for 300 bit/s (115200 / 300), and adding half of 115200 rounds to the
  // nearest nanosecond: 33333333.
  EXPECT_EQ(arrived, (10ull * 384 * 1'000'000'000 + 57'600) / 115'200);
}

// An insertion built out of line: GCC 12 at -O3 takes the bytes of one written inline in the
// table below for uninitialised (-Wmaybe-uninitialized, a false positive).
[[gnu::noinline]] ScriptedFault Insertion(Direction direction, uint64_t after_byte,
                                          std::vector<uint8_t> bytes) {
  ScriptedFault fault;
  fault.Dir = direction;
  // Counts sent bytes from 0, and the insertion follows that byte: index 1 in 41 42 43 44 gives 41
  // 42 AA BB 43 44.
  fault.ByteIndex = after_byte;
  fault.Kind = FaultKind::Insert;
  fault.Inserted = std::move(bytes);
  return fault;
}

TEST(CableTest, ScriptedFaultsHitTheNamedByteOrMoment) {
  struct Case {
    const char* Name;
    // A fault picks its byte by index or, when the index is left empty, by a moment.
    ScriptedFault Fault;
    std::vector<uint8_t> Received;
    std::vector<uint8_t> LineStatus;  // per received byte
    // One for each log entry. Dropped bytes have an entry too, so this list can be longer than
    // Received: dropping byte 0 leaves three bytes received and four entries.
    std::vector<WireFault> Logged;
  };
  const std::vector<uint8_t> sent{0x41, 0x42, 0x43, 0x44};
  const WireFault ok = WireFault::None;
  // In the case set by a moment, byte 1 starts at exactly kFrame9600, one nanosecond too early, so
  // the drop falls on byte 2. A framing or parity error leaves the value alone and shows only in
  // the line status, while a break replaces the value with 0.
  const Case cases[] = {
      {"corrupt byte 2",
       {Direction::AToB, 2, {}, FaultKind::Corrupt, 0x01, {}},
       {0x41, 0x42, 0x42, 0x44},
       {0, 0, 0, 0},
       {ok, ok, WireFault::Corrupted, ok}},
      {"drop byte 0",
       {Direction::AToB, 0, {}, FaultKind::Drop, 0, {}},
       {0x42, 0x43, 0x44},
       {0, 0, 0},
       {WireFault::Dropped, ok, ok, ok}},
      {"insert after byte 1",
       Insertion(Direction::AToB, 1, {0xAA, 0xBB}),
       {0x41, 0x42, 0xAA, 0xBB, 0x43, 0x44},
       {0, 0, 0, 0, 0, 0},
       {ok, ok, WireFault::Inserted, WireFault::Inserted, ok, ok}},
      {"framing error on byte 3",
       {Direction::AToB, 3, {}, FaultKind::FramingError, 0, {}},
       sent,
       {0, 0, 0, kLsrFramingError},
       {ok, ok, ok, WireFault::FramingError}},
      {"parity error on byte 0",
       {Direction::AToB, 0, {}, FaultKind::ParityError, 0, {}},
       sent,
       {kLsrParityError, 0, 0, 0},
       {WireFault::ParityError, ok, ok, ok}},
      {"break instead of byte 1",
       {Direction::AToB, 1, {}, FaultKind::Break, 0, {}},
       {0x41, 0x00, 0x43, 0x44},
       {0, kLsrBreak | kLsrFramingError, 0, 0},
       {ok, WireFault::Break, ok, ok}},
      {"at a moment: the first byte starting then or later",
       {Direction::AToB, {}, kFrame9600 + 1, FaultKind::Drop, 0, {}},
       {0x41, 0x42, 0x44},
       {0, 0, 0},
       {ok, ok, WireFault::Dropped, ok}},
      {"other direction untouched",
       {Direction::BToA, 0, {}, FaultKind::Drop, 0, {}},
       sent,
       {0, 0, 0, 0},
       {ok, ok, ok, ok}},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh simulation, so byte indexes and virtual time start from zero again.
    CableOptions options;
    options.Faults = {c.Fault};
    Simulation sim(options);
    const std::vector<Arrival> arrivals = SendAToB(sim, sent);
    std::vector<uint8_t> received;
    std::vector<uint8_t> status;
    for (const Arrival& a : arrivals) {
      received.push_back(a.Value);
      status.push_back(a.LineStatus);
    }
    EXPECT_EQ(received, c.Received) << c.Name;
    EXPECT_EQ(status, c.LineStatus) << c.Name;
    std::vector<WireFault> logged;
    for (const WireEntry& entry : sim.Log().Entries()) logged.push_back(entry.Fault);
    EXPECT_EQ(logged, c.Logged) << c.Name;
    // The sent side of the log keeps the original bytes whatever the fault: dropped and damaged
    // ones are included, inserted ones are not.
    EXPECT_EQ(sim.Log().Sent(Direction::AToB), sent) << c.Name;
    EXPECT_EQ(sim.Log().Received(Direction::AToB), c.Received) << c.Name;
  }
}

TEST(CableTest, SeededRatesHitAboutTheirShareOfBytes) {
  struct Case {
    const char* Name;
    // A pointer to the option member, so one loop can set a different rate in each case and leave
    // the others at their defaults.
    double CableOptions::*Rate;
    WireFault Fault;
  };
  const Case cases[] = {
      {"corrupt", &CableOptions::CorruptRate, WireFault::Corrupted},
      {"drop", &CableOptions::DropRate, WireFault::Dropped},
      {"insert", &CableOptions::InsertRate, WireFault::Inserted},
  };
  std::vector<uint8_t> bytes(2000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  for (const Case& c : cases) {
    CableOptions options;
    options.*c.Rate = 0.1;
    Simulation sim(options);
    SendAToB(sim, bytes);
    int hits = 0;
    for (const WireEntry& entry : sim.Log().Entries()) {
      if (entry.Fault == c.Fault) ++hits;
      if (entry.Fault == WireFault::Corrupted) {
        // A corruption has to change the byte; otherwise it would be counted as a hit with nothing
        // to see on the wire.
        EXPECT_NE(entry.Received, entry.Sent);
      } else if (entry.Fault == WireFault::None) {
        EXPECT_EQ(entry.Received, entry.Sent);
      }
    }
    // 2000 bytes at a rate of 0.1 should give about 200 hits with a standard deviation near 13, so
    // these bounds lie more than four deviations away on either side.
    EXPECT_GT(hits, 140) << c.Name;
    EXPECT_LT(hits, 260) << c.Name;
  }
}

// Takes every modem-status interrupt of COM1 and notes when it came and what MSR read.
class ModemWatcher {
 public:
  struct Seen {
    uint64_t At;
    uint8_t Msr;
  };

  // The handler goes in before any interrupt can reach it. OUT2 connects the UART's interrupt to
  // the bus, IER then allows modem-status interrupts, and clearing bit 4 of the interrupt
  // controller's mask lets IRQ 4 through to vector 0x0C.
  explicit ModemWatcher(Pc& pc) : pc_(pc) {
    pc_.SetVector(0x0C, Routine{&ModemWatcher::Entry, this});
    // Reading MCR back first keeps the DTR and RTS that a port opened earlier has set.
    pc_.OutPort(0x3FC, static_cast<uint8_t>(pc_.InPort(0x3FC) | kMcrOut2));
    // Reading MSR clears the change bits left from before, so only later changes raise an
    // interrupt.
    pc_.InPort(0x3FE);
    pc_.OutPort(0x3F9, kIerModemStatus);
    pc_.OutPort(0x21, static_cast<uint8_t>(pc_.InPort(0x21) & ~0x10));
  }
  // The vector holds this object's address, so the UART must stop raising interrupts before the
  // object goes.
  ~ModemWatcher() { pc_.OutPort(0x3F9, 0x00); }

  std::vector<Seen> seen;

 private:
  // A vector entry is a plain function with a pointer, so this passes the call on to Service.
  // Service reads MSR, which clears the interrupt, until IIR no longer reports one.
  static void Entry(void* self) { static_cast<ModemWatcher*>(self)->Service(); }
  void Service() {
    while (pc_.InPort(0x3FA) == kIirModemStatus) seen.push_back(Seen{pc_.Now(), pc_.InPort(0x3FE)});
    // Tells the interrupt controller that the interrupt is done; without it no further IRQ 4 would
    // be delivered.
    pc_.OutPort(0x20, 0x20);
  }

  Pc& pc_;
};

TEST(CableTest, DtrGivesTheOtherEndCarrierAndDsrAndRtsGivesItCts) {
  Simulation sim;
  std::vector<ModemWatcher::Seen> seen;
  sim.Run(
      [&] {
        ModemWatcher watcher(sim.A());
        sim.A().Wait(100);
        // Copied out here because the watcher is destroyed when this program ends.
        seen = watcher.seen;
      },
      [&] {
        PeerPort port(sim.B());
        // Opens with DTR and RTS both off, so opening causes no event and the first one is the DTR
        // change at 10 ms.
        port.Open(2400, false, false);
        port.Wait(10);
        port.SetDtr(true);
        port.Wait(10);
        port.SetRts(true);
        port.Wait(10);
        port.SetDtr(false);
      });
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].At, 10 * kMs);
  // DTR drives both inputs at once, so they change together and give one interrupt with both
  // change bits, not two.
  EXPECT_EQ(seen[0].Msr, kMsrDcd | kMsrDsr | kMsrDeltaDcd | kMsrDeltaDsr);
  EXPECT_EQ(seen[1].At, 20 * kMs);
  EXPECT_EQ(seen[1].Msr, kMsrDcd | kMsrDsr | kMsrCts | kMsrDeltaCts);
  EXPECT_EQ(seen[2].At, 30 * kMs);
  // CTS stays on without its change bit, since RTS was not touched.
  EXPECT_EQ(seen[2].Msr, kMsrCts | kMsrDeltaDcd | kMsrDeltaDsr);
  ASSERT_EQ(sim.Log().LineChanges().size(), 3u);
  // An entry holds the state of both lines after the change: DTR was already on when RTS rose.
  EXPECT_EQ(sim.Log().LineChanges()[1], (LineChange{20 * kMs, Direction::BToA, true, true}));
}

TEST(CableTest, CarrierCutDropsDcdAndDsrAtTheNamedEndsForItsDuration) {
  struct Case {
    const char* Name;
    bool SeenByA;
    bool SeenByB;
  };
  const Case cases[] = {
      {"both ends", true, true}, {"A only", true, false}, {"B only", false, true}};
  for (const Case& c : cases) {
    CableOptions options;
    // The second figure is the moment carrier returns, not a length: the edges are expected at
    // 1000 and 2000 ms.
    options.CarrierCuts = {CarrierCut{1000 * kMs, 2000 * kMs, c.SeenByA, c.SeenByB}};
    Simulation sim(options);
    std::array<std::vector<ModemWatcher::Seen>, 2> seen;
    // The pointers are captured by value because the returned program runs after this call has
    // ended, when references to its parameters would dangle.
    const auto side = [](Pc* pc, std::vector<ModemWatcher::Seen>* out) {
      return [pc, out] {
        PeerPort port(*pc);
        port.Open(2400);
        // Lets the other end open its port first, so that its lines coming up are not recorded as
        // events.
        pc->Wait(1);
        ModemWatcher watcher(*pc);
        // Must last beyond the end of the cut at 2000 ms, or the return of carrier would be
        // missed.
        pc->Wait(3000);
        *out = watcher.seen;
      };
    };
    sim.Run(side(&sim.A(), &seen[0]), side(&sim.B(), &seen[1]));
    for (int end = 0; end < 2; ++end) {
      const bool cut = end == 0 ? c.SeenByA : c.SeenByB;
      std::vector<std::pair<uint64_t, bool>> carrier;
      for (const ModemWatcher::Seen& s : seen[end]) {
        carrier.emplace_back(s.At, (s.Msr & kMsrDcd) != 0);
        EXPECT_EQ(s.Msr & (kMsrDeltaDcd | kMsrDeltaDsr), kMsrDeltaDcd | kMsrDeltaDsr);
      }
      // An end outside the cut must see no modem-status interrupt at all, not merely an unchanged
      // carrier.
      const std::vector<std::pair<uint64_t, bool>> expected =
          cut ? std::vector<std::pair<uint64_t, bool>>{{1000 * kMs, false}, {2000 * kMs, true}}
              : std::vector<std::pair<uint64_t, bool>>{};
      EXPECT_EQ(carrier, expected) << c.Name << (end == 0 ? ", end A" : ", end B");
    }
  }
}

TEST(CableTest, EndWhoseProgramHasEndedKeepsItsLinesAndTakesWhatArrives) {
  Simulation sim;
  bool carrier_after = false;
  sim.Run(
      [&] {
        PeerPort port(sim.A());
        port.Open(9600);
        port.Wait(50);
        // B's program ended right after opening, long before these 50 ms were up, and its DTR
        // still gives A carrier.
        carrier_after = port.Carrier();
        port.Send("hello");
      },
      [&] {
        PeerPort port(sim.B());
        port.Open(9600);
      });
  EXPECT_TRUE(carrier_after);
  const std::vector<uint8_t> hello{'h', 'e', 'l', 'l', 'o'};
  // No program on B reads these bytes, so only the log can show that they arrived.
  EXPECT_EQ(sim.Log().Received(Direction::AToB), hello);
}

TEST(CableTest, CableCanJoinOtherComPorts) {
  SimulationOptions setup;
  setup.ComA = 2;
  setup.ComB = 4;
  Simulation sim({}, setup);
  // Joins A's COM3 to B's COM2. Neither number matches the one in setup, so the carrier check
  // below also shows that A's COM2 is not connected.
  sim.WireCable(3, 2);
  std::vector<bool> carrier;  // A's COM1, COM2, COM3
  std::optional<uint8_t> on_com2;
  sim.Run(
      [&] {
        for (int com = 1; com <= 3; ++com) {
          PeerPort port(sim.A(), com);
          port.Open(9600);
        }
        // Gives B time to open its port before carrier is read.
        sim.A().Wait(1);
        // Each port object from the loop above is gone by now, but the UARTs keep their settings,
        // so new objects can read the lines and send without opening again.
        for (int com = 1; com <= 3; ++com) carrier.push_back(PeerPort(sim.A(), com).Carrier());
        PeerPort(sim.A(), 3).Send("!");
      },
      [&] {
        PeerPort port(sim.B(), 2);
        port.Open(9600);
        on_com2 = port.Receive(100);
      });
  EXPECT_EQ(carrier, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(on_com2, std::optional<uint8_t>('!'));
}

TEST(CableTest, SilentOtherEndGivesNoCarrier) {
  Simulation sim;
  bool carrier = true;
  // Only A gets a program, so nothing ever raises the lines at B's end.
  sim.Run([&] {
    PeerPort port(sim.A());
    port.Open(2400);
    port.Wait(10);
    carrier = port.Carrier() || port.Dsr() || port.Cts();
    port.Send("x");
  });
  EXPECT_FALSE(carrier);
  // The byte is sent and logged even though nobody is there to take it.
  EXPECT_EQ(sim.Log().Entries().size(), 1u);
}

TEST(CableTest, WireLogDumpNamesTimesDirectionsBytesAndFaults) {
  CableOptions options;
  options.Faults = {{Direction::AToB, 1, {}, FaultKind::Corrupt, 0x20, {}}};
  Simulation sim(options);
  sim.Run(
      [&] {
        PeerPort port(sim.A());
        port.Open(9600);
        port.Send("AB");
      },
      [&] {
        PeerPort port(sim.B());
        port.Open(9600, true, false);
        // A's two bytes are over after about 2.1 ms, so B's byte comes last in the log.
        port.Wait(5);
        port.Send(std::string(1, '\r'));
      });
  // Times are when a byte starts, in seconds: the second byte starts one character time after the
  // first. A damaged byte is shown as received (0x42 with 0x20 flipped is 0x62), with the sent
  // value after it, and a control character such as 0D gets no quoted form.
  EXPECT_EQ(sim.Log().Dump(),
            "0.000000000 A DTR 1 RTS 1\n"
            "0.000000000 A>B 41 'A'\n"
            "0.000000000 B DTR 1 RTS 0\n"
            "0.001041667 A>B 62 'b' corrupted from 42\n"
            "0.005000000 B>A 0D\n");
}

}  // namespace
}  // namespace kelvor::sim
