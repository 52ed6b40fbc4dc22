// Whole runs of two simulated PCs on the null-modem cable, under virtual time.
#include "machine/sim/simulation.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "machine/sim/peer_port.h"

namespace kelvor::sim {
namespace {

constexpr uint64_t kSecond = 1'000'000'000;

// The odd factor 7 takes the values through all 256 bytes before they repeat, so a lost, doubled
// or shifted byte shows in a comparison. Index 0 gives 3, index 1 gives 10, and index 37 gives
// 262, kept as 6.
std::vector<uint8_t> Pattern(size_t count) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

// A minimal interrupt-driven receiver on COM1: programs the UART for `rate`, takes every byte
// in the handler on vector 0Ch and ends the interrupt, as a driver would.
class InterruptReceiver {
 public:
  InterruptReceiver(Pc& pc, int32_t rate) : pc_(pc) {
    const uint16_t divisor = static_cast<uint16_t>(115200 / rate);
    // Interrupts stay off until vector, UART and mask are all set, or a byte could raise one with
    // the port half programmed. The vector keeps this object's address, so the receiver must stay
    // in place while its port can interrupt.
    pc_.DisableInterrupts();
    pc_.SetVector(0x0C, Routine{&InterruptReceiver::Entry, this});
    // Bit 7 here turns 3F8h and 3F9h into the divisor latch. At 2400 the divisor is 115200 / 2400
    // = 48, low byte 30h, high byte 0. The later 03h gives both ports back and sets 8 data bits,
    // no parity, one stop bit.
    pc_.OutPort(0x3FB, 0x80);
    pc_.OutPort(0x3F8, static_cast<uint8_t>(divisor & 0xFF));
    pc_.OutPort(0x3F9, static_cast<uint8_t>(divisor >> 8));
    pc_.OutPort(0x3FB, 0x03);
    pc_.OutPort(0x3FC, 0x0B);  // DTR, RTS, OUT2
    pc_.OutPort(0x3F9, 0x01);  // received data
    pc_.OutPort(0x21, static_cast<uint8_t>(pc_.InPort(0x21) & ~0x10));
    pc_.EnableInterrupts();
  }

  std::vector<uint8_t> Bytes;
  std::vector<uint64_t> Times;

 private:
  static void Entry(void* self) { static_cast<InterruptReceiver*>(self)->Service(); }
  void Service() {
    // 04h means received data is waiting. The loop drains it before ending the interrupt, because
    // the controller reacts to edges and a byte left behind would hold the request up without a
    // new one.
    while (pc_.InPort(0x3FA) == 0x04) {
      Bytes.push_back(pc_.InPort(0x3F8));
      Times.push_back(pc_.Now());
    }
    pc_.OutPort(0x20, 0x20);
  }

  Pc& pc_;
};

// With start and stop bit a byte takes 10 bits, so 1000 bytes take 10,000 bit times, about 4.17 s
// at 2400. The tolerance of 10 bit times is one byte.
TEST(SimulationTest, ThousandBytesAt2400ArriveIntactInTenThousandBitTimes) {
  const std::vector<uint8_t> sent = Pattern(1000);
  Simulation sim;
  std::vector<uint8_t> received;
  uint64_t first_start = 0;
  uint64_t last_arrival = 0;
  sim.Run(
      [&] {
        PeerPort port(sim.A());
        port.Open(2400);
        first_start = sim.A().Now();
        port.Send(sent);
      },
      [&] {
        InterruptReceiver receiver(sim.B(), 2400);
        sim.B().WaitFor(10'000, [&] { return receiver.Bytes.size() >= 1000; });
        received = receiver.Bytes;
        last_arrival = receiver.Times.empty() ? 0 : receiver.Times.back();
      });
  EXPECT_EQ(received, sent);
  const double bit_time = 1.0 / 2400;
  const double seconds = static_cast<double>(last_arrival - first_start) / 1e9;
  EXPECT_NEAR(seconds / bit_time, 10'000, 10) << "transfer took " << seconds << " s";
  EXPECT_EQ(sim.Log().Received(Direction::AToB), sent);
}

TEST(SimulationTest, SameSeedGivesTheSameWireLogAndAnotherSeedDoesNot) {
  const auto run = [](uint64_t seed) {
    CableOptions options;
    options.Seed = seed;
    options.CorruptRate = 0.05;
    options.DropRate = 0.02;
    options.InsertRate = 0.02;
    Simulation sim(options);
    sim.Run(
        [&] {
          PeerPort port(sim.A());
          port.Open(9600);
          port.Send(Pattern(300));
          // A's quiet limit of 50 is longer than B's 20, which leaves B time to notice the silence
          // and begin its echo before A gives up.
          port.ReceiveUntilQuiet(50);
        },
        [&] {
          PeerPort port(sim.B());
          port.Open(9600);
          std::vector<uint8_t> echo = port.ReceiveUntilQuiet(20);
          port.Send(echo);
        });
    return sim.Log();
  };
  const WireLog first = run(7);
  const WireLog second = run(7);
  const WireLog other = run(8);
  EXPECT_EQ(first.Dump(), second.Dump());
  EXPECT_TRUE(first == second);
  EXPECT_FALSE(first == other);
  EXPECT_FALSE(first.Entries().empty());
}

// The first read ends at the carriage return and leaves the X for the second, which finds no
// ending and returns what it has at its time limit. The odd 17 ns shows that send times are not
// rounded to milliseconds; log entries 0 and 2 are the first bytes of the two sends.
TEST(SimulationTest, PeerSendsAtTheMomentsItIsGivenAndTheOtherReadsUpToAnEnding) {
  Simulation sim;
  std::string got;
  std::string timed_out;
  sim.Run(
      [&] {
        PeerPort port(sim.A());
        port.Open(9600);
        got = port.ReceiveUntil("\r", 1000);
        timed_out = port.ReceiveUntil("\r", 100);
      },
      [&] {
        PeerPort port(sim.B());
        port.Open(9600);
        port.WaitUntil(100 * kNanosecondsPerMillisecond + 17);
        port.Send("GO");
        port.WaitUntil(250 * kNanosecondsPerMillisecond);
        port.Send("\rX");
      });
  EXPECT_EQ(got, "GO\r");
  EXPECT_EQ(timed_out, "X");
  const std::vector<WireEntry>& log = sim.Log().Entries();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].SentAt, 100 * kNanosecondsPerMillisecond + 17);
  EXPECT_EQ(log[2].SentAt, 250 * kNanosecondsPerMillisecond);
}

TEST(SimulationTest, MinuteOfWaitingCostsOnlyVirtualTime) {
  Simulation sim;
  int32_t waits_a = 0;
  uint64_t a_done_at = 0;
  uint64_t b_done_at = 0;
  sim.Run(
      [&] {
        // A takes the minute in 60,000 steps and B in one, so an error in a single step would add
        // up and part the two clocks.
        for (; waits_a < 60'000; ++waits_a) sim.A().Wait(1);
        a_done_at = sim.A().Now();
      },
      [&] {
        sim.B().Wait(60'000);
        b_done_at = sim.B().Now();
      });
  EXPECT_EQ(waits_a, 60'000);
  // Each side's waits end at exactly 60 s of virtual time, not a nanosecond more or less.
  EXPECT_EQ(a_done_at, 60'000'000'000u);
  EXPECT_EQ(b_done_at, 60'000'000'000u);
  EXPECT_EQ(sim.NowNanoseconds(), 60 * kSecond);
  EXPECT_DOUBLE_EQ(sim.VirtualSeconds(), 60.0);
}

TEST(SimulationTest, ProgramsDueAtTheSameMomentRunABeforeB) {
  Simulation sim;
  std::string order;
  sim.Run(
      [&] {
        for (int i = 0; i < 3; ++i) {
          sim.A().Wait(10);
          order += 'A';
        }
      },
      [&] {
        for (int i = 0; i < 3; ++i) {
          // The first wait of 5 keeps B's due times apart from A's, so time alone decides the
          // order; the second simulation ties every moment to test the rule for equal times.
          sim.B().Wait(i == 0 ? 5 : 10);
          order += 'B';
        }
      });
  EXPECT_EQ(order, "BABABA") << "B due at 5, 15, 25 and A at 10, 20, 30";
  Simulation tied;
  order.clear();
  tied.Run(
      [&] {
        for (int i = 0; i < 3; ++i) {
          tied.A().Wait(10);
          order += 'A';
        }
      },
      [&] {
        for (int i = 0; i < 3; ++i) {
          tied.B().Wait(10);
          order += 'B';
        }
      });
  EXPECT_EQ(order, "ABABAB");
}

TEST(SimulationTest, ExceptionOfEitherProgramReachesTheCallerAfterTheOtherEnds) {
  Simulation sim;
  bool b_finished = false;
  // A fails at 5 ms while B still has 95 ms to wait. The clock at 100 ms and B's flag show that
  // Run holds the exception back until B has ended.
  try {
    sim.Run(
        [&] {
          sim.A().Wait(5);
          throw std::runtime_error("side A failed");
        },
        [&] {
          sim.B().Wait(100);
          b_finished = true;
        });
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "side A failed");
  }
  EXPECT_TRUE(b_finished);
  EXPECT_EQ(sim.NowNanoseconds(), 100 * kNanosecondsPerMillisecond);
}

TEST(SimulationTest, ProgramThatNeverEndsHitsTheTimeLimit) {
  SimulationOptions setup;
  setup.TimeLimitNanoseconds = 10 * kSecond;
  Simulation sim({}, setup);
  EXPECT_THROW(sim.Run([&] {
    while (true) sim.A().Wait(1000);
  }),
               TimeLimitExceeded);
  EXPECT_LE(sim.NowNanoseconds(), 10 * kSecond);
}

}  // namespace
}  // namespace kelvor::sim
