// The resident FOSSIL driver on the emulated PC, called through INT 14h as a program would: the
// signature and highest function, taking and giving back the port's line, vector and interrupt
// line, the line parameters, bytes each way at the line's rate through its buffers, the status
// word, the purges, and calls it does not answer. One machine on a scripted line, virtual time.
#include "machine/pc/fossil_driver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "machine/pc/pc.h"
#include "machine/sim/cable_options.h"
#include "machine/sim/manual_clock.h"
#include "machine/sim/scripted_line.h"

namespace kelvor {
namespace {

using sim::Milliseconds;

constexpr uint16_t kCom1 = 0x3F8;
// On a PC the first interrupt controller delivers IRQ n at vector 8 + n, so IRQ 4 arrives at 0Ch.
// Its mask bit is 1 << 4, or 10h, and a set bit holds the interrupt off.
constexpr uint8_t kIrq4Vector = 0x0C;
constexpr uint8_t kIrq4Bit = 0x10;

// 8N1 at 2400 bit/s: the parameter byte and how long one character takes.
constexpr uint8_t kParams2400 = 0xA3;
// Divisor 48 takes 115200 down to 2400 bit/s, and 8N1 puts ten bits on the line per character, so
// a frame lasts about 4.17 ms. The tests multiply this value to state exact virtual times.
const uint64_t kFrame2400 = LineSettings{48, 0x03}.FrameNanoseconds();

PcOptions WithDriver(FossilDriverOptions driver = {}) {
  PcOptions options;
  options.Fossil = driver;
  return options;
}

// A machine with scripted lines on COM1 and COM3, which share IRQ 4. Time is that of the manual
// clock, so moments can be compared for equality. The clock and the lines are declared before pc
// because pc uses them: they are built before it and destroyed after it.
struct Bench {
  explicit Bench(PcOptions options = WithDriver()) : pc(clock, options) {
    pc.AttachLine(1, &line);
    pc.AttachLine(3, &line3);
  }

  Int14Registers Call(uint8_t function, uint8_t al = 0, uint16_t port = 0) {
    Int14Registers registers;
    registers.AX = static_cast<uint16_t>(function << 8 | al);
    registers.BX = 0x5A5A;
    registers.DX = port;
    pc.Interrupt14(registers);
    return registers;
  }
  // Initialises COM1 at 2400 bit/s 8N1.
  void Open() {
    ASSERT_EQ(Call(0x04).AX, kFossilSignature);
    Call(0x00, kParams2400);
  }
  void Send(const std::string& text) {
    for (const char c : text) Call(0x01, static_cast<uint8_t>(c));
  }
  std::string Transmitted() const {
    std::string text;
    for (const auto& t : line.Transmitted()) text += static_cast<char>(t.Value);
    return text;
  }
  uint8_t Register(uint16_t offset) { return pc.InPort(static_cast<uint16_t>(kCom1 + offset)); }

  sim::ManualClock clock;
  sim::ScriptedLine line;
  sim::ScriptedLine line3;
  Pc pc;
};

// Since 251 is prime, the values run through all of 0 to 250 before repeating: 0, 7, 14 up to 245
// at index 35, then 1. A lost, doubled or swapped byte therefore shows in a comparison.
std::string Pattern(size_t length) {
  std::string text;
  for (size_t i = 0; i < length; ++i) text += static_cast<char>(i * 7 % 251);
  return text;
}

TEST(FossilDriverTest, InitialiseAnswersWithSignatureAndHighestFunction) {
  PcOptions no_com2 = WithDriver();
  // The array counts from 0, so the second entry takes away COM2.
  no_com2.UartInstalled = {true, false, true, true};
  const struct {
    const char* Name;
    PcOptions Options;
    uint16_t Port;
    bool Answers;
    uint8_t Highest;
  } cases[] = {
      {"COM1", WithDriver(), 0, true, 0x1B},
      {"COM4", WithDriver(), 3, true, 0x1B},
      {"an older driver", WithDriver({.HighestFunction = 0x1A}), 0, true, 0x1A},
      {"port 4 is not one of its ports", WithDriver(), 4, false, 0},
      {"port FFFFh (COM0)", WithDriver(), 0xFFFF, false, 0},
      {"no UART at COM2", no_com2, 1, false, 0},
      {"no driver loaded", PcOptions{}, 0, false, 0},
  };
  for (const auto& c : cases) {
    Bench bench(c.Options);
    const Int14Registers registers = bench.Call(0x04, 0x00, c.Port);
    if (c.Answers) {
      EXPECT_EQ(registers.AX, kFossilSignature) << c.Name;
      EXPECT_EQ(registers.BL(), c.Highest) << c.Name;
    } else {
      // Registers as they were: the caller finds no signature.
      EXPECT_EQ(registers.AX, 0x0400) << c.Name;
      EXPECT_EQ(registers.BX, 0x5A5A) << c.Name;
    }
  }
}

TEST(FossilDriverTest, OwnsTheLineFromInitialiseToRelease) {
  Bench bench;
  const uint8_t mask_before = bench.pc.Pic().Mask();
  // The interrupt must start out masked, or the check below that initialising clears just this bit
  // would prove nothing.
  ASSERT_NE(mask_before & kIrq4Bit, 0);
  EXPECT_FALSE(bench.pc.GetVector(kIrq4Vector));

  bench.Call(0x04);
  EXPECT_TRUE(bench.line.Dtr());
  EXPECT_TRUE(bench.line.Rts());
  EXPECT_TRUE(bench.pc.GetVector(kIrq4Vector));
  EXPECT_EQ(bench.pc.Pic().Mask(), mask_before & ~kIrq4Bit);
  // On a PC, OUT2 gates the UART's interrupt onto the IRQ line; without it, unmasking IRQ 4 would
  // not be enough for interrupts to arrive.
  EXPECT_NE(bench.Register(kUartMcr) & kMcrOut2, 0);
  EXPECT_TRUE(bench.pc.ResidentFossil()->Initialised(0));

  bench.Call(0x05);
  EXPECT_FALSE(bench.pc.ResidentFossil()->Initialised(0));
  EXPECT_FALSE(bench.pc.GetVector(kIrq4Vector));
  EXPECT_EQ(bench.pc.Pic().Mask(), mask_before);
  EXPECT_EQ(bench.Register(kUartIer), 0);
  EXPECT_EQ(bench.Register(kUartMcr) & kMcrOut2, 0);
  // Releasing the port between two transfers must not hang up.
  EXPECT_TRUE(bench.line.Dtr());
  EXPECT_TRUE(bench.line.Rts());
}

// COM1 and COM3 are both initialised and COM1 is released first. The vector and the unmasked IRQ
// must survive that, since COM3 still depends on them, and go back only with COM3's own release.
TEST(FossilDriverTest, PortsSharingAnIrqGiveItBackWithTheLastOne) {
  Bench bench;
  const uint8_t mask_before = bench.pc.Pic().Mask();
  bench.Call(0x04, 0, 0);
  bench.Call(0x04, 0, 2);  // COM3, also on IRQ 4
  bench.Call(0x00, kParams2400, 2);
  bench.Call(0x05, 0, 0);
  EXPECT_TRUE(bench.pc.GetVector(kIrq4Vector));
  EXPECT_EQ(bench.pc.Pic().Mask() & kIrq4Bit, 0);

  // COM3 is still served.
  bench.line3.Arrive('Q', bench.clock.Now() + Milliseconds(5));
  EXPECT_EQ(bench.Call(0x02, 0, 2).AX, 'Q');
  bench.Call(0x01, 'R', 2);
  bench.pc.Wait(10);
  ASSERT_EQ(bench.line3.Transmitted().size(), 1u);
  EXPECT_EQ(bench.line3.Transmitted()[0].Value, 'R');

  bench.Call(0x05, 0, 2);
  EXPECT_FALSE(bench.pc.GetVector(kIrq4Vector));
  EXPECT_EQ(bench.pc.Pic().Mask(), mask_before);
}

// The top three bits pick the rate and the low five are the line control value. BBh is 101 11011:
// code 5 gives divisor 48, or 2400 bit/s, and 11011 is 1Bh. Codes 2 to 7 halve the divisor at each
// step from 384 to 12, while codes 0 and 1 give 6 and 3, the two fastest rates.
TEST(FossilDriverTest, ParameterByteSetsRateAndFraming) {
  const struct {
    uint8_t Byte;
    uint32_t Divisor;
    uint8_t LineControl;
  } cases[] = {
      {0x43, 384, 0x03}, {0x63, 192, 0x03}, {0x83, 96, 0x03}, {0xA3, 48, 0x03},
      {0xC3, 24, 0x03},  {0xE3, 12, 0x03},  {0x03, 6, 0x03},  {0x23, 3, 0x03},
      {0xAB, 48, 0x0B},  {0xBB, 48, 0x1B},  {0xBE, 48, 0x1E}, {0x44, 384, 0x04},
  };
  for (const auto& c : cases) {
    Bench bench;
    bench.Call(0x04);
    const Int14Registers registers = bench.Call(0x00, c.Byte);
    const LineSettings expected{c.Divisor, c.LineControl};
    EXPECT_EQ(bench.pc.Uart(1)->Settings(), expected) << std::hex << int{c.Byte};
    EXPECT_EQ(bench.line.Settings(), expected) << std::hex << int{c.Byte};
    EXPECT_EQ(registers.AX & kFossilTransmitRoom, kFossilTransmitRoom) << "status is returned";
  }
}

TEST(FossilDriverTest, BytesLeaveBackToBackAtTheLineRateThroughAFullBuffer) {
  Bench bench(WithDriver({.TransmitBufferSize = 64}));
  bench.Open();
  const std::string text = Pattern(300);
  const uint64_t start = bench.clock.Now();
  bench.Send(text);
  // Function 01h waited for room: the last byte went into the buffer once all but 64 of those
  // before it, and the one in the UART, had left.
  EXPECT_EQ(bench.clock.Now() - start, (300 - 64 - 1) * kFrame2400);

  // Function 08h returns once the last byte has left, exactly 300 frames after the first was
  // handed over: 235 of them passed in Send and 65 pass here.
  bench.Call(0x08);
  EXPECT_EQ(bench.Transmitted(), text);
  const auto& sent = bench.line.Transmitted();
  for (size_t i = 1; i < sent.size(); ++i) {
    ASSERT_EQ(sent[i].At - sent[i - 1].At, kFrame2400) << "byte " << i;
  }
  EXPECT_EQ(bench.clock.Now() - start, 300 * kFrame2400);
}

TEST(FossilDriverTest, ReleaseSendsWhatWasHandedOverFirst) {
  Bench bench;
  bench.Open();
  const uint64_t start = bench.clock.Now();
  bench.Send("S/BS/B");
  // Six frames, about 25 ms, pass before this returns: release waits for the queued output, where
  // function 09h would drop it.
  bench.Call(0x05);
  EXPECT_EQ(bench.Transmitted(), "S/BS/B");
  EXPECT_EQ(bench.clock.Now() - start, 6 * kFrame2400);
}

TEST(FossilDriverTest, PurgeOutputDropsWhatHasNotLeft) {
  Bench bench;
  bench.Open();
  bench.Send("GOOBADACK");
  bench.Call(0x09);
  const Int14Registers status = bench.Call(0x03);
  EXPECT_EQ(status.AX & kFossilTransmitEmpty, 0) << "the first byte is still leaving";
  // All nine bytes would need about 37.5 ms, so after 100 ms a missing byte was dropped and is not
  // merely late.
  bench.pc.Wait(100);
  // The byte already in the UART goes; the rest never does.
  EXPECT_EQ(bench.Transmitted(), "G");
  EXPECT_NE(bench.Call(0x03).AX & kFossilTransmitEmpty, 0);
}

TEST(FossilDriverTest, ReceivesWhileTheProgramIsBusyAndKeepsOrder) {
  Bench bench;
  bench.Open();
  const std::string text = Pattern(3000);
  // 3000 frames last 12.5 s, inside the 15 s wait below. The program makes no INT 14h call in that
  // time, so the driver has to take the bytes in by itself.
  bench.line.Arrive(text, bench.clock.Now() + Milliseconds(1), kFrame2400);
  // The program does something else until well after the last byte has arrived.
  bench.pc.Wait(15'000);
  EXPECT_EQ(bench.line.Waiting(), 0u);
  const Int14Registers status = bench.Call(0x03);
  EXPECT_EQ(status.AX & (kFossilReceiveReady | kFossilOverrun), kFossilReceiveReady);
  std::string received;
  // Function 02h waits when no byte is there, so the status is asked before each read.
  while (bench.Call(0x03).AX & kFossilReceiveReady) {
    received += static_cast<char>(bench.Call(0x02).AX);
  }
  EXPECT_EQ(received, text);
}

// Of 130 bytes sent to a buffer of 100, the first 100 stay in order and the 30 that come later are
// lost. The 130 frames take about 542 ms, so all have arrived when the wait ends.
TEST(FossilDriverTest, AFullReceiveBufferKeepsWhatItHoldsAndReportsTheLoss) {
  Bench bench(WithDriver({.ReceiveBufferSize = 100}));
  bench.Open();
  const std::string text = Pattern(130);
  bench.line.Arrive(text, bench.clock.Now(), kFrame2400);
  bench.pc.Wait(1000);
  EXPECT_NE(bench.Call(0x03).AX & kFossilOverrun, 0);
  std::string received;
  while (bench.Call(0x0C).AX != 0xFFFF) received += static_cast<char>(bench.Call(0x02).AX);
  EXPECT_EQ(received, text.substr(0, 100));

  bench.Call(0x0A);
  EXPECT_EQ(bench.Call(0x03).AX & kFossilOverrun, 0);
}

TEST(FossilDriverTest, PurgeInputDiscardsWhatHasArrived) {
  Bench bench;
  bench.Open();
  bench.line.Arrive("NOISE", bench.clock.Now(), kFrame2400);
  bench.pc.Wait(100);
  EXPECT_NE(bench.Call(0x03).AX & kFossilReceiveReady, 0);
  bench.Call(0x0A);
  EXPECT_EQ(bench.Call(0x03).AX & kFossilReceiveReady, 0);
  EXPECT_EQ(bench.Call(0x0C).AX, 0xFFFF);
}

TEST(FossilDriverTest, ReceiveWaitsForTheByte) {
  Bench bench;
  bench.Open();
  const uint64_t arrives = bench.clock.Now() + Milliseconds(2500);
  // The arrival is scripted first, because the call below does not come back until a byte is
  // there.
  bench.line.Arrive('K', arrives);
  const Int14Registers registers = bench.Call(0x02);
  EXPECT_EQ(registers.AX, 'K');
  EXPECT_EQ(bench.clock.Now(), arrives);
}

// The rows differ by the bits their state changes: 0100h is a waiting byte, 0080h carrier, 2000h
// room in the transmit buffer and 4000h nothing left to send, while 0008h is set in every row.
// Idle is 4000h + 2000h + 0008h = 6008h.
TEST(FossilDriverTest, StatusWord) {
  const struct {
    const char* Name;
    void (*Prepare)(Bench&);
    uint16_t Status;
  } cases[] = {
      {"idle, no carrier", [](Bench&) {}, 0x6008},
      {"carrier", [](Bench& b) { b.line.SetInputs(ModemInputs{.Dcd = true}, b.clock.Now()); },
       0x6088},
      {"a byte waiting",
       [](Bench& b) {
         b.line.Arrive('x', b.clock.Now());
         b.pc.Wait(10);
       },
       0x6108},
      {"sending", [](Bench& b) { b.Send("ab"); }, 0x2008},
      {"sent",
       [](Bench& b) {
         b.Send("ab");
         b.Call(0x08);
       },
       0x6008},
      {"buffer full",
       [](Bench& b) {
         // Function 0Bh answers 1 for each byte it takes. One byte goes to the UART and eight fill
         // the buffer, so the tenth call answers 0 and ends the loop.
         while (b.Call(0x0B, 'z').AX == 1) {
         }
       },
       0x0008},
  };
  for (const auto& c : cases) {
    Bench bench(WithDriver({.TransmitBufferSize = 8}));
    bench.Open();
    c.Prepare(bench);
    EXPECT_EQ(bench.Call(0x03).AX, c.Status) << c.Name;
  }
}

TEST(FossilDriverTest, StatusOfAPortNotInitialisedTellsTheLine) {
  PcOptions no_com2 = WithDriver();
  no_com2.UartInstalled = {true, false, true, true};
  const struct {
    const char* Name;
    PcOptions Options;
    uint16_t Port;
    bool Released;
    bool Carrier;
    uint16_t Status;
  } cases[] = {
      {"never initialised, no carrier", WithDriver(), 0, false, false, 0x6008},
      {"never initialised, carrier", WithDriver(), 0, false, true, 0x6088},
      {"released, carrier", WithDriver(), 0, true, true, 0x6088},
      {"released, no carrier", WithDriver(), 0, true, false, 0x6008},
      // No UART: not the driver's port, registers as they were.
      {"no UART at COM2", no_com2, 1, false, true, 0x0300},
  };
  for (const auto& c : cases) {
    Bench bench(c.Options);
    if (c.Released) {
      bench.Open();
      // A byte left unread before the release must not show afterwards: the status expected of a
      // released port lacks 0100h.
      bench.line.Arrive('x', bench.clock.Now());
      bench.pc.Wait(10);
      bench.Call(0x05);
    }
    bench.line.SetInputs(ModemInputs{.Dcd = c.Carrier}, bench.clock.Now());
    EXPECT_EQ(bench.Call(0x03, 0, c.Port).AX, c.Status) << c.Name;
  }
}

TEST(FossilDriverTest, SendWithoutWaitingAndLookAhead) {
  Bench bench(WithDriver({.TransmitBufferSize = 4}));
  bench.Open();
  std::vector<uint16_t> accepted;
  for (int i = 0; i < 7; ++i) accepted.push_back(bench.Call(0x0B, 'a').AX);
  // One byte goes straight into the UART, four wait in the buffer.
  EXPECT_EQ(accepted, (std::vector<uint16_t>{1, 1, 1, 1, 1, 0, 0}));

  bench.line.Arrive('p', bench.clock.Now());
  bench.pc.Wait(5);
  EXPECT_EQ(bench.Call(0x0C).AX, 'p');
  EXPECT_EQ(bench.Call(0x0C).AX, 'p');  // looking does not take it
  EXPECT_EQ(bench.Call(0x02).AX, 'p');
  EXPECT_EQ(bench.Call(0x0C).AX, 0xFFFF);
}

TEST(FossilDriverTest, DtrFollowsFunction06) {
  Bench bench;
  bench.Open();
  bench.Call(0x06, 0);
  EXPECT_FALSE(bench.line.Dtr());
  EXPECT_TRUE(bench.line.Rts());
  bench.Call(0x06, 1);
  EXPECT_TRUE(bench.line.Dtr());
}

TEST(FossilDriverTest, CallsItDoesNotAnswerLeaveTheRegistersAsTheyWere) {
  const struct {
    const char* Name;
    bool Initialised;
    uint8_t Function;
  } cases[] = {
      {"parameters before initialise", false, 0x00},
      {"send before initialise", false, 0x01},
      {"receive before initialise", false, 0x02},
      {"release before initialise", false, 0x05},
      {"peek before initialise", false, 0x0C},
      {"function 1Bh", true, 0x1B},
      {"function 7Eh", true, 0x7E},
  };
  for (const auto& c : cases) {
    Bench bench;
    if (c.Initialised) bench.Open();
    const LineSettings settings = bench.pc.Uart(1)->Settings();
    // The argument 41h would leave a trace if a call were acted on: as a character it would be
    // sent, and as a parameter byte it would set 300 bit/s. The clock check below catches a
    // function 02h that waits for a byte.
    const Int14Registers registers = bench.Call(c.Function, 0x41);
    EXPECT_EQ(registers.AX, static_cast<uint16_t>(c.Function << 8 | 0x41)) << c.Name;
    EXPECT_EQ(registers.BX, 0x5A5A) << c.Name;
    EXPECT_TRUE(bench.line.Transmitted().empty()) << c.Name;
    EXPECT_EQ(bench.pc.Uart(1)->Settings(), settings) << c.Name;
    EXPECT_EQ(bench.clock.Now(), 0u) << c.Name;
  }
}

}  // namespace
}  // namespace kelvor
