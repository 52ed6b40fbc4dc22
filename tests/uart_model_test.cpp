// The 8250/16450 model as a program sees it through the I/O ports of a PC.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "machine/pc/pc.h"
#include "machine/pc/uart_8250.h"
#include "machine/sim/manual_clock.h"
#include "machine/sim/scripted_line.h"

namespace kelvor {
namespace {

using sim::ManualClock;
using sim::ScriptedLine;

constexpr uint64_t kMs = kNanosecondsPerMillisecond;

// One PC with COM1 on a scripted line; the 8259 keeps IRQ 4 masked unless a test unmasks it.
struct Machine {
  explicit Machine(PcOptions options = {}) : pc(clock, options) { pc.AttachLine(1, &line); }

  uint8_t In(uint8_t offset) { return pc.InPort(static_cast<uint16_t>(0x3F8 + offset)); }
  void Out(uint8_t offset, uint8_t value) {
    pc.OutPort(static_cast<uint16_t>(0x3F8 + offset), value);
  }
  // Takes an absolute time, not a delay, so successive calls must name later moments: waiting out
  // a second frame needs `2 * frame`, not `frame` again.
  void At(uint64_t nanoseconds) { pc.WaitUntil(nanoseconds); }

  // Declaration order matters: pc takes the clock at construction and is handed a pointer to line,
  // so both must be built before it and destroyed after it.
  ManualClock clock;
  ScriptedLine line;
  Pc pc;
};

// One 8N1 character (10 bits) at divisor 12, 9600 bit/s: 10 / 9600 s = 1 041 666.7 ns.
constexpr uint64_t kFrameAt9600 = 1'041'667;

TEST(UartModelTest, PositionsWithoutUartAndUndecodedAddressesReadFFAndIgnoreWrites) {
  PcOptions options;
  // Only the second and fourth positions hold a chip, so addresses in the 0x3F8 and 0x3E8 ranges
  // must behave like the undecoded ones, while 0x2F8 and 0x2E8 answer.
  options.UartInstalled = {false, true, false, true};
  ManualClock clock;
  Pc pc(clock, options);
  struct Case {
    uint16_t Address;
    uint8_t Expected;
  };
  const Case cases[] = {
      {0x3F8, 0xFF}, {0x3F9, 0xFF}, {0x3FA, 0xFF},  {0x3FB, 0xFF}, {0x3FC, 0xFF}, {0x3FD, 0xFF},
      {0x3FE, 0xFF}, {0x3FF, 0xFF}, {0x3E8, 0xFF},  {0x3EA, 0xFF}, {0x3EF, 0xFF}, {0x300, 0xFF},
      {0x2F7, 0xFF}, {0x2F0, 0xFF}, {0x0000, 0xFF}, {0x2FA, 0x01}, {0x2FB, 0x03}, {0x2EA, 0x01},
  };
  for (const Case& c : cases) {
    pc.OutPort(c.Address, 0x5A);
    // Line control keeps what is written, so the 0x5A from the line above would read back; 0x03
    // replaces it to match the table. The installed chips' offset 2 still reads 0x01 after the
    // same 0x5A.
    if (c.Address == 0x2FB) pc.OutPort(c.Address, 0x03);
    EXPECT_EQ(pc.InPort(c.Address), c.Expected) << "address " << std::hex << c.Address;
  }
  // The BIOS lists what it found, in probing order.
  const uint16_t listed[] = {0x2F8, 0x2E8, 0, 0};
  // The list is packed, with no gap for a missing port: COM2's address lands in the first word at
  // 0x400, COM4's in the second at 0x402, and the unused words are 0.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(pc.ReadBiosWord(static_cast<uint16_t>(0x400 + 2 * i)), listed[i]) << "COM" << i + 1;
  }
  EXPECT_EQ(pc.Uart(1), nullptr);
  EXPECT_NE(pc.Uart(2), nullptr);
}

TEST(UartModelTest, DlabSwitchesOffsetsZeroAndOneToTheDivisorLatch) {
  Machine m;
  // Written while DLAB is still off, so it reaches the interrupt enable register. Its value
  // differs from the 0x01 put in the latch's high byte, so a mix-up between the two at offset 1
  // would show.
  m.Out(kUartIer, 0x05);
  m.Out(kUartLcr, 0x83);
  m.Out(kUartData, 0x30);
  m.Out(kUartIer, 0x01);
  struct Case {
    bool Dlab;
    uint8_t Offset;
    uint8_t Expected;
  };
  const Case cases[] = {{true, 0, 0x30}, {true, 1, 0x01}, {false, 1, 0x05}, {false, 0, 0x00}};
  for (const Case& c : cases) {
    // DLAB stays on through the first two passes and goes off in the third, which is when the line
    // hears divisor 0x130. The fourth pass writes 0x03 again, changes nothing and must add no
    // configuration.
    m.Out(kUartLcr, c.Dlab ? 0x83 : 0x03);
    EXPECT_EQ(m.In(c.Offset), c.Expected) << "DLAB " << c.Dlab << " offset " << int{c.Offset};
  }
  // The line hears the new rate once, when DLAB goes off, not each half-written step.
  EXPECT_EQ(m.line.Configurations(), (std::vector<LineSettings>{{12, 0x03}, {0x130, 0x03}}));
  // Writing THR with DLAB on must not send anything.
  EXPECT_TRUE(m.line.Transmitted().empty());
}

TEST(UartModelTest, RegistersKeepOnlyTheirImplementedBits) {
  Machine m;
  m.Out(kUartIer, 0xFF);
  m.Out(kUartMcr, 0xFF);
  m.Out(kUartScr, 0xA5);
  EXPECT_EQ(m.In(kUartIer), 0x0F);
  EXPECT_EQ(m.In(kUartMcr), 0x1F);
  EXPECT_EQ(m.In(kUartScr), 0xA5);
  // A 16450 has no FIFOs: bits 7 to 3 of IIR read 0 whatever is written to offset 2.
  m.Out(kUartIir, 0xC7);
  EXPECT_EQ(m.In(kUartIir) & 0xF8, 0);
}

// Every interrupt condition at once: IIR reports them in priority order, and each one's own
// clearing action uncovers the next, highest first: line status, received data, transmitter
// empty, modem status.
TEST(UartModelTest, IirReportsConditionsInPriorityOrderAndEachClearsItsOwnWay) {
  Machine m;
  m.line.Arrive(0x41, 1 * kMs, kLineFramingError);
  m.line.SetInputs(ModemInputs{.Cts = true}, 1 * kMs);
  m.Out(kUartMcr, kMcrOut2);
  // Enables all four sources. The transmitter is idle from the start, so its condition needs no
  // setup; the other three come from the scripted character and the CTS change at 1 ms.
  m.Out(kUartIer, 0x0F);
  m.At(1 * kMs);
  struct Step {
    const char* Action;
    std::function<void()> Run;
    uint8_t IirAfter;
  };
  // The steps share one machine and build on each other, so their order is part of the test.
  // Reading IIR withdraws the transmitter condition only when that is the one being reported: the
  // two earlier reads, made under line status and received data, must leave it pending.
  const std::vector<Step> steps = {
      {"nothing", [] {}, kIirLineStatus},
      {"read IIR", [&] { m.In(kUartIir); }, kIirLineStatus},
      {"read LSR", [&] { EXPECT_EQ(m.In(kUartLsr) & kLsrFramingError, kLsrFramingError); },
       kIirReceived},
      {"read IIR", [&] { m.In(kUartIir); }, kIirReceived},
      {"read RBR", [&] { EXPECT_EQ(m.In(kUartData), 0x41); }, kIirTransmitEmpty},
      {"read IIR", [&] { EXPECT_EQ(m.In(kUartIir), kIirTransmitEmpty); }, kIirModemStatus},
      {"read MSR", [&] { m.In(kUartMsr); }, kIirNone},
  };
  for (const Step& step : steps) {
    step.Run();
    // Looks at the chip's state instead of reading the port, because a port read of IIR would
    // itself clear a reported transmitter condition and disturb the next step.
    EXPECT_EQ(m.pc.Uart(1)->state().Iir, step.IirAfter) << "after " << step.Action;
  }
}

TEST(UartModelTest, EachConditionClearsOnlyByItsOwnAction) {
  struct Case {
    const char* Name;
    uint8_t Ier;
    std::function<void(Machine&)> Raise;
    uint8_t Raised;
    std::function<void(Machine&)> Other;  // must not clear it
    std::function<void(Machine&)> Clear;
  };
  // Builds a Raise action that schedules a character 1 ms ahead and then advances to that moment.
  // The inner lambda copies `errors`, since it runs after this call has returned.
  const auto byte_with = [](uint8_t errors) {
    return [errors](Machine& m) {
      m.line.Arrive(0x30, m.pc.Now() + kMs, errors);
      m.At(m.pc.Now() + kMs);
    };
  };
  const auto in = [](uint8_t offset) { return [offset](Machine& m) { m.In(offset); }; };
  // The line status case also enables received data. Reading RBR as the wrong action must leave
  // line status reported, but it does take the character, so the LSR read afterwards leaves
  // nothing pending and IIR falls to none.
  const Case cases[] = {
      {"line status", kIerLineStatus | kIerReceived, byte_with(kLineParityError), kIirLineStatus,
       in(kUartData), in(kUartLsr)},
      {"received data", kIerReceived, byte_with(0), kIirReceived, in(kUartLsr), in(kUartData)},
      {"transmitter empty by IIR read", kIerTransmitEmpty, [](Machine&) {}, kIirTransmitEmpty,
       in(kUartLsr), in(kUartIir)},
      {"transmitter empty by THR write", kIerTransmitEmpty, [](Machine&) {}, kIirTransmitEmpty,
       in(kUartMsr), [](Machine& m) { m.Out(kUartData, 0x55); }},
      {"modem status", kIerModemStatus,
       [](Machine& m) {
         m.line.SetInputs(ModemInputs{.Dsr = true}, m.pc.Now() + kMs);
         m.At(m.pc.Now() + kMs);
       },
       kIirModemStatus, in(kUartLsr), in(kUartMsr)},
  };
  for (const Case& c : cases) {
    Machine m;
    m.Out(kUartIer, c.Ier);
    // Does nothing in the two transmitter cases: enabling that interrupt on an idle transmitter,
    // as the line above does, already raises it.
    c.Raise(m);
    EXPECT_EQ(m.pc.Uart(1)->state().Iir, c.Raised) << c.Name;
    c.Other(m);
    EXPECT_EQ(m.pc.Uart(1)->state().Iir, c.Raised) << c.Name << ": cleared by the wrong access";
    c.Clear(m);
    EXPECT_EQ(m.pc.Uart(1)->state().Iir, kIirNone) << c.Name << ": not cleared";
  }
}

TEST(UartModelTest, Out2GatesTheInterruptLineToThe8259) {
  struct Case {
    uint8_t Mcr;
    bool Delivered;
  };
  // OUT2 is bit 3. DTR, RTS and OUT1 alone (0x03, 0x04) deliver nothing, and 0x18 shows that
  // loopback, bit 4, blocks the interrupt even with OUT2 set.
  const Case cases[] = {{0x00, false}, {0x03, false}, {0x04, false},
                        {0x08, true},  {0x0B, true},  {0x18, false}};
  for (const Case& c : cases) {
    Machine m;
    int served = 0;
    struct Context {
      Machine* M;
      int* Served;
    } context{&m, &served};
    // Vector 0x0C is IRQ 4 on a PC, whose first 8259 starts at vector 8. The handler reads IIR to
    // withdraw the transmitter condition, then writes 0x20 to port 0x20 to end the interrupt; the
    // lambda captures nothing and gets its data through the pointer.
    m.pc.SetVector(0x0C, Routine{[](void* p) {
                                   auto* ctx = static_cast<Context*>(p);
                                   ++*ctx->Served;
                                   ctx->M->In(kUartIir);
                                   ctx->M->pc.OutPort(0x20, 0x20);
                                 },
                                 &context});
    m.pc.OutPort(0x21, 0xA8);  // IRQ 4 unmasked
    m.Out(kUartMcr, c.Mcr);
    // Raises the condition at once, so the mask, vector and MCR must be set up before it. The
    // count is checked right after, without advancing time.
    m.Out(kUartIer, kIerTransmitEmpty);
    EXPECT_EQ(served, c.Delivered ? 1 : 0) << "MCR " << std::hex << int{c.Mcr};
    // Low in every case, for different reasons: where the interrupt was delivered, the handler has
    // cleared its cause; elsewhere the MCR setting holds the line back.
    EXPECT_EQ(m.pc.Uart(1)->InterruptOut(), false) << "MCR " << std::hex << int{c.Mcr};
  }
}

TEST(UartModelTest, TransmitterReportsEmptyOnlyWhenTheCharacterHasLeft) {
  struct Case {
    uint16_t Latch;
    uint64_t Divisor;
    uint64_t Frame;  // 10 bits at 115 200 / Divisor bit/s, to the nearest nanosecond
  };
  const Case cases[] = {
      {1, 1, 86'806},                  // 115 200 bit/s: 86 805.6 ns
      {12, 12, 1'041'667},             // 9 600 bit/s: 1 041 666.7 ns
      {48, 48, 4'166'667},             // 2 400 bit/s: 4 166 666.7 ns
      {0x417, 0x417, 90'885'417},      // 110.03 bit/s: 90 885 416.7 ns
      {0, 65536, 5'688'888'889},       // a latch of 0 divides by 65 536: 5 688 888 888.9 ns
  };
  for (const Case& c : cases) {
    Machine m;
    // Offsets 0 and 1 reach the latch only between this write and the one that clears DLAB. For
    // latch 0x417 the low byte is 0x17 and the high byte 0x04.
    m.Out(kUartLcr, 0x83);
    m.Out(kUartData, static_cast<uint8_t>(c.Latch & 0xFF));
    m.Out(kUartIer, static_cast<uint8_t>(c.Latch >> 8));
    m.Out(kUartLcr, 0x03);
    m.At(5 * kMs);
    m.Out(kUartData, 0x47);
    const uint64_t frame = c.Frame;
    // Mask 0x60 covers both transmitter bits, holding register empty and transmitter empty; they
    // must stay clear up to the last nanosecond of the frame.
    EXPECT_EQ(m.In(kUartLsr) & 0x60, 0) << "divisor " << c.Divisor << " at once";
    m.At(5 * kMs + frame - 1);
    EXPECT_EQ(m.In(kUartLsr) & 0x60, 0) << "divisor " << c.Divisor << " 1 ns early";
    m.At(5 * kMs + frame);
    EXPECT_EQ(m.In(kUartLsr) & 0x60, 0x60) << "divisor " << c.Divisor << " when left";
    ASSERT_EQ(m.line.Transmitted().size(), 1u);
    EXPECT_EQ(m.line.Transmitted()[0].Value, 0x47);
    // The recorded time is when the character starts to leave, not when its frame ends.
    EXPECT_EQ(m.line.Transmitted()[0].At, 5 * kMs);
  }
}

TEST(UartModelTest, SecondCharacterWrittenWhileShiftingFollowsTheFirst) {
  Machine m;
  m.Out(kUartData, 0x01);
  m.Out(kUartData, 0x02);
  const uint64_t frame = kFrameAt9600;
  m.At(frame);
  EXPECT_EQ(m.In(kUartLsr) & 0x60, 0) << "second character still leaving";
  m.At(2 * frame);
  EXPECT_EQ(m.In(kUartLsr) & 0x60, 0x60);
  ASSERT_EQ(m.line.Transmitted().size(), 2u);
  EXPECT_EQ(m.line.Transmitted()[1].Value, 0x02);
  // The second character starts exactly where the first one's frame ends, although both were
  // written at time 0.
  EXPECT_EQ(m.line.Transmitted()[1].At, frame);
}

TEST(UartModelTest, FrameLengthFollowsTheLineControlRegister) {
  struct Case {
    uint8_t Lcr;
    uint64_t Frame;  // start + data + parity + stop bits at 9 600 bit/s, to the nearest ns
  };
  // Bits 0 and 1 give the data length less 5, bit 2 the longer stop, bit 3 parity. So 0x04 is 1
  // start, 5 data and 1.5 stop bits, and 7.5 / 9600 s is 781 250 ns.
  const Case cases[] = {
      {0x03, 1'041'667},  // 8N1: 10 bits, 1 041 666.7 ns
      {0x00, 729'167},    // 5N1: 7 bits, 729 166.7 ns
      {0x04, 781'250},    // 5N1.5: 7.5 bits
      {0x07, 1'145'833},  // 8N2: 11 bits, 1 145 833.3 ns
      {0x0B, 1'145'833},  // 8O1: 11 bits
      {0x1F, 1'250'000},  // 8 stick parity, 2 stop bits: 12 bits
  };
  for (const Case& c : cases) {
    Machine m;
    m.Out(kUartLcr, c.Lcr);
    m.Out(kUartData, 0x00);
    // One second is far longer than any frame here; the length itself is taken from the settings
    // recorded with the character, not from this wait.
    m.At(1000 * kMs);
    EXPECT_EQ(m.line.Transmitted()[0].Settings.FrameNanoseconds(), c.Frame)
        << "LCR " << std::hex << int{c.Lcr};
  }
}

TEST(UartModelTest, ModemStatusDeltasFollowInputChangesAndClearOnRead) {
  struct Case {
    const char* Name;
    ModemInputs From;
    ModemInputs To;
    uint8_t Msr;
  };
  // The high four bits are the present levels, the low four the changes since the last read. CTS
  // rising gives level 0x10 plus delta 0x01, so 0x11; when all four drop, only the deltas 0x0F
  // remain. RI sets its low bit only on ending.
  const Case cases[] = {
      {"CTS rises", {}, {.Cts = true}, 0x11},
      {"DSR falls", {.Dsr = true}, {}, 0x02},
      {"RI rises: no delta", {}, {.Ri = true}, 0x40},
      {"RI ends: trailing edge", {.Ri = true}, {}, 0x04},
      {"DCD rises", {}, {.Dcd = true}, 0x88},
      {"DCD falls", {.Dcd = true}, {}, 0x08},
      {"unchanged", {.Cts = true, .Dcd = true}, {.Cts = true, .Dcd = true}, 0x90},
      {"all", {.Cts = true, .Dsr = true, .Ri = true, .Dcd = true}, {}, 0x0F},
  };
  for (const Case& c : cases) {
    Machine m;
    m.line.SetInputs(c.From, 0);
    m.line.SetInputs(c.To, 2 * kMs);
    // Attaches the line again now that its time 0 inputs are scripted; the constructor attached it
    // before they existed.
    m.pc.AttachLine(1, &m.line);
    // Discards any deltas left by the starting levels, so the later read shows only the change at
    // 2 ms.
    m.In(kUartMsr);
    m.At(2 * kMs);
    EXPECT_EQ(m.In(kUartMsr), c.Msr) << c.Name;
    EXPECT_EQ(m.In(kUartMsr), c.Msr & 0xF0) << c.Name << ": deltas not cleared by the read";
  }
}

TEST(UartModelTest, CharactersWaitInTheLineUntilTheReceiverBufferIsRead) {
  Machine m;
  m.line.Arrive("abc", 1 * kMs, 1 * kMs);
  m.At(10 * kMs);
  // One of the three characters sits in the receiver buffer, the other two are held by the line.
  EXPECT_EQ(m.line.Waiting(), 2u);
  std::string read;
  for (int i = 0; i < 3; ++i) {
    // No time passes in this loop, so each read of RBR must bring in the next character at once,
    // and holding characters back must never count as an overrun.
    const uint8_t lsr = m.In(kUartLsr);
    EXPECT_EQ(lsr & (kLsrDataReady | kLsrOverrun), kLsrDataReady) << "byte " << i;
    read.push_back(static_cast<char>(m.In(kUartData)));
  }
  EXPECT_EQ(read, "abc");
  EXPECT_EQ(m.In(kUartLsr) & kLsrDataReady, 0);
}

TEST(UartModelTest, ReceivedErrorsShowInLineStatusUntilItIsRead) {
  struct Case {
    const char* Name;
    uint8_t Errors;
    uint8_t Lsr;
  };
  // Every value contains 0x61: data ready plus the two transmitter-empty bits. Parity adds 0x04,
  // framing 0x08 and break 0x10, so a break with its framing error gives 0x79. The second read
  // keeps data ready because RBR is left unread.
  const Case cases[] = {
      {"parity", kLineParityError, 0x65},
      {"framing", kLineFramingError, 0x69},
      {"break", kLineBreak | kLineFramingError, 0x79},
      {"clean", 0, 0x61},
  };
  for (const Case& c : cases) {
    Machine m;
    m.line.Arrive(0x00, 1 * kMs, c.Errors);
    m.At(1 * kMs);
    EXPECT_EQ(m.In(kUartLsr), c.Lsr) << c.Name;
    EXPECT_EQ(m.In(kUartLsr), 0x61) << c.Name << ": errors not cleared by the read";
  }
}

TEST(UartModelTest, LoopbackTurnsTheTransmitterAndModemControlBackOnTheChip) {
  Machine m;
  m.line.Arrive(0x99, 1 * kMs);
  // Sets the loopback bit along with all four modem outputs, which come back as the four input
  // levels in the high half of MSR.
  m.Out(kUartMcr, 0x1F);
  EXPECT_FALSE(m.line.Dtr()) << "loopback holds the outputs inactive";
  EXPECT_FALSE(m.line.Rts());
  EXPECT_EQ(m.In(kUartMsr) & 0xF0, 0xF0);
  m.Out(kUartData, 0x55);
  // Nobody reads the first looped character, so the second overwrites it: overrun is set and 0x66
  // is what remains.
  m.Out(kUartData, 0x66);
  m.At(100 * kMs);
  EXPECT_TRUE(m.line.Transmitted().empty());
  EXPECT_EQ(m.In(kUartLsr) & (kLsrDataReady | kLsrOverrun), kLsrDataReady | kLsrOverrun);
  EXPECT_EQ(m.In(kUartData), 0x66);
  EXPECT_EQ(m.line.Waiting(), 0u) << "what arrives on the pins during loopback is lost";
  m.Out(kUartMcr, 0x03);
  EXPECT_TRUE(m.line.Dtr());
  EXPECT_TRUE(m.line.Rts());
}

TEST(UartModelTest, EnablingTheTransmitterInterruptWhileEmptyRaisesIt) {
  Machine m;
  m.Out(kUartIer, kIerTransmitEmpty);
  EXPECT_EQ(m.In(kUartIir), kIirTransmitEmpty);
  EXPECT_EQ(m.In(kUartIir), kIirNone);
  m.Out(kUartIer, kIerTransmitEmpty);
  EXPECT_EQ(m.In(kUartIir), kIirNone) << "rewriting the same enable raises nothing";
  // Only a change of the enable bit from off to on raises the condition again; no character has to
  // be sent in between.
  m.Out(kUartIer, 0);
  m.Out(kUartIer, kIerTransmitEmpty);
  EXPECT_EQ(m.In(kUartIir), kIirTransmitEmpty);
}

TEST(UartModelTest, InstantLineReportsEmptyAtOnce) {
  Machine m;
  m.line.SetInstant(true);
  m.Out(kUartData, 0x10);
  // Read with no time advanced; on an ordinary line these bits would still be 0 until the frame
  // had passed.
  EXPECT_EQ(m.In(kUartLsr) & 0x60, 0x60);
  EXPECT_EQ(m.line.Transmitted().size(), 1u);
}

}  // namespace
}  // namespace kelvor
