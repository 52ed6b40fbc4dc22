// The UART driver on the emulated PC: open and close with their checks, slots and termination
// handler; the interrupt service, the rings and every flow-control mechanism. One machine under a
// manual clock, its COM1 and COM3 wired to scripted lines that play the far end.
#include "seriallink/uart/uart_driver.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "machine/pc/pc.h"
#include "machine/sim/cable_options.h"
#include "machine/sim/manual_clock.h"
#include "machine/sim/scripted_line.h"
#include "seriallink/uart/uart_ring.h"
#include "support/recording_hardware.h"

namespace kelvor {
namespace {

using sim::Milliseconds;
using test::HardwareEvent;

// Base I/O addresses. The tests reach a register by adding its 8250 offset: 1 for interrupt enable
// (IER), 2 for interrupt identification (IIR), 3 for line control (LCR), 4 for modem control
// (MCR). COM1's IIR is therefore read at 3FAh and COM3's at 3EAh.
constexpr uint16_t kCom1 = 0x3F8;
constexpr uint16_t kCom3 = 0x3E8;

// What vectors 0Bh and 0Ch held before the driver came: markers that a test compares against.
// Their contexts only tell them apart; nothing dereferences them.
void Marker(void*) {}
const Routine kPrevious0B{&Marker, reinterpret_cast<void*>(0x0B)};
const Routine kPrevious0C{&Marker, reinterpret_cast<void*>(0x0C)};

PcOptions WithHeap(uint32_t bytes) {
  PcOptions options;
  options.HeapBytes = bytes;
  return options;
}

// One PC with the driver installed; COM1 and COM3 wired to scripted lines.
struct Bench {
  // The lines and the marker vectors must be in place before UartInit, so that the driver meets a
  // machine already in use. The event log is cleared last, so a test sees what its own calls do
  // and not what initialising did.
  explicit Bench(PcOptions options = {}) : pc(clock, options) {
    pc.AttachLine(1, &line1);
    pc.AttachLine(3, &line3);
    pc.SetVector(0x0B, kPrevious0B);
    pc.SetVector(0x0C, kPrevious0C);
    driver.UartInit();
    hw.Events.clear();
  }

  // The reference is to the driver's own record. Tests set options, sizes, buffers and handlers
  // through it before UartOpen, and watch the state change through it afterwards.
  UartPortRecord& Port(uint16_t port) { return driver.PortRecord(port); }
  // An absolute time on the bench's clock, for scheduling events on a line. It doesn't advance the
  // clock, so several events scheduled in a row count from the same instant, and nothing arrives
  // until Run.
  uint64_t After(uint64_t milliseconds) { return clock.Now() + Milliseconds(milliseconds); }
  // Lets the machine run, serving interrupts, without the driver's own waits being recorded.
  void Run(int32_t milliseconds) { pc.Wait(milliseconds); }
  bool Open(uint16_t port = 1, int32_t rate = 9600) {
    return driver.UartOpen(port, rate, 8, 'N', 1);
  }
  // Computes the fill from the ring's indices without consuming a byte. Flow-control tests depend
  // on this, because a read could itself let a stopped remote go on.
  uint16_t RxCount(uint16_t port = 1) {
    const UartPortRecord& record = Port(port);
    return RingCount(record.RxHead, record.RxTail, record.RxSize);
  }
  // Drains the ring through UartGetByte, so it has that call's side effects too: emptying a ring
  // beyond its stop mark releases the remote.
  std::vector<uint8_t> ReadAll(uint16_t port = 1) {
    std::vector<uint8_t> bytes;
    uint8_t byte = 0;
    while (driver.UartGetByte(port, byte)) bytes.push_back(byte);
    return bytes;
  }
  // The line lists a byte as soon as the transmitter takes it, not when its last bit has left. A
  // byte put to an idle transmitter shows here with no time passing.
  std::vector<uint8_t> Sent(const sim::ScriptedLine& line) const {
    std::vector<uint8_t> bytes;
    for (const auto& transmission : line.Transmitted()) bytes.push_back(transmission.Value);
    return bytes;
  }
  // Counts the waits the driver made through the recording wrapper. Run waits on the machine
  // directly and so adds nothing here.
  size_t Waits() const { return hw.Only(HardwareEvent::Kind::Wait).size(); }

  // The declaration order matters, because members are constructed in it: the machine takes the
  // clock, the recording wrapper takes the machine, and the driver takes the wrapper.
  sim::ManualClock clock;
  sim::ScriptedLine line1;
  sim::ScriptedLine line3;
  Pc pc;
  test::RecordingHardware hw{pc};
  UartDriver driver{hw};
};

// A literal becomes a string_view by its terminating zero, so a text containing a zero byte would
// be cut short there. Such data has to be given as a vector instead.
std::vector<uint8_t> Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// ---------------------------------------------------------------------------------------------
// Open: the checks and their codes.

struct RefusalCase {
  // The defaults describe an open that would succeed: COM1, 2400 bit/s, 8N1, two 2048-byte buffers
  // and ample heap. A case names just the values that should make it fail and the code expected
  // for them.
  const char* Name;
  uint16_t Port = 1;
  int32_t Rate = 2400;
  uint16_t DataBits = 8;
  char Parity = 'N';
  uint16_t StopBits = 1;
  uint16_t RxSize = 2048;
  uint16_t TxSize = 2048;
  uint32_t Heap = 320 * 1024;
  std::optional<uint8_t> Iir =
      std::nullopt;  // what the UART's IIR reads instead of the model's answer
  bool UartInstalled = true;
  uint8_t Code = 0;
};

TEST(UartDriverOpenTest, ChecksGiveTheirCodesAndLeaveNothingBehind) {
  // The values sit just outside the limits. With 2047 bytes of heap the first 2048-byte buffer
  // already fails. With 4095 the first fits and leaves 2047, so the second fails and the first has
  // to be given back.
  const RefusalCase cases[] = {
      {.Name = "port 0", .Port = 0, .Code = 1},
      {.Name = "port 5", .Port = 5, .Code = 1},
      {.Name = "rate 49", .Rate = 49, .Code = 2},
      {.Name = "rate 115201", .Rate = 115201, .Code = 2},
      {.Name = "negative rate", .Rate = -3, .Code = 2},
      {.Name = "data bits 4", .DataBits = 4, .Code = 3},
      {.Name = "data bits 9", .DataBits = 9, .Code = 3},
      {.Name = "stop bits 0", .StopBits = 0, .Code = 4},
      {.Name = "stop bits 3", .StopBits = 3, .Code = 4},
      {.Name = "parity M", .Parity = 'M', .Code = 5},
      {.Name = "parity S", .Parity = 'S', .Code = 5},
      {.Name = "receive buffer 1", .RxSize = 1, .Code = 6},
      {.Name = "receive buffer 32768", .RxSize = 32768, .Code = 6},
      {.Name = "transmit buffer 1", .TxSize = 1, .Code = 6},
      {.Name = "transmit buffer 32768", .TxSize = 32768, .Code = 6},
      {.Name = "receive buffer does not fit", .Heap = 2047, .Code = 7},
      {.Name = "each fits, both do not", .Heap = 4095, .Code = 7},
      {.Name = "16550 with FIFOs on (IIR C1h)", .Iir = 0xC1, .Code = 8},
      {.Name = "IIR FFh", .Iir = 0xFF, .Code = 8},
      {.Name = "IIR 08h", .Iir = 0x08, .Code = 8},
      {.Name = "no UART at the address", .UartInstalled = false, .Code = 8},
      // The first failing check in the order rate, data bits, stop bits, parity, sizes, memory,
      // UART is the one reported.
      {.Name = "rate before all",
       .Rate = 49,
       .DataBits = 4,
       .Parity = 'M',
       .StopBits = 0,
       .RxSize = 1,
       .Heap = 0,
       .Iir = 0xFF,
       .Code = 2},
      {.Name = "data bits before stop bits",
       .DataBits = 9,
       .Parity = 'M',
       .StopBits = 3,
       .RxSize = 1,
       .Code = 3},
      {.Name = "stop bits before parity", .Parity = 'M', .StopBits = 0, .TxSize = 1, .Code = 4},
      {.Name = "parity before sizes", .Parity = 'X', .RxSize = 0, .Heap = 0, .Code = 5},
      {.Name = "sizes before memory", .TxSize = 40000, .Heap = 0, .Iir = 0xFF, .Code = 6},
      {.Name = "memory before UART", .Heap = 100, .Iir = 0xFF, .Code = 7},
      {.Name = "both buffers before UART", .Heap = 4095, .Iir = 0xFF, .Code = 7},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.Name);
    PcOptions options = WithHeap(c.Heap);
    // Index 0 is COM1, the port used by the cases that get as far as the UART check.
    options.UartInstalled[0] = c.UartInstalled;
    Bench bench(options);
    if (c.Iir) bench.hw.ForcedReads[kCom1 + 2] = *c.Iir;
    // The sizes go into the four real ports and not through c.Port, which is 0 or 5 in the first
    // two cases.
    for (uint16_t port = 1; port <= 4; ++port) {
      bench.Port(port).RxSize = c.RxSize;
      bench.Port(port).TxSize = c.TxSize;
    }
    const uint8_t mask_before = bench.pc.Pic().Mask();

    EXPECT_FALSE(bench.driver.UartOpen(c.Port, c.Rate, c.DataBits, c.Parity, c.StopBits));
    EXPECT_EQ(bench.driver.UartLastError(), c.Code);
    EXPECT_EQ(bench.pc.Heap().BlocksInUse(), 0u);
    EXPECT_EQ(bench.pc.GetVector(0x0C), kPrevious0C);
    EXPECT_EQ(bench.pc.Pic().Mask(), mask_before);
    // A bad port number is refused before any hardware is touched, so the log must be empty. The
    // other refusals come after the UART's interrupts have been turned off, which leaves one write
    // to check below.
    if (c.Code == 1) {
      EXPECT_EQ(test::Describe(bench.hw.Events), "");
      continue;
    }
    EXPECT_FALSE(bench.Port(1).IsOpen);
    // A pointer left behind here would look like a client's buffer at the next open, since a
    // client supplies its buffer by setting this same field.
    EXPECT_EQ(bench.Port(1).RxBuffer, nullptr);
    EXPECT_EQ(bench.Port(1).TxBuffer, nullptr);
    // The UART is silenced first and then left alone: no line settings, no modem lines.
    EXPECT_EQ(bench.hw.Writes(kCom1 + 1), std::vector<uint8_t>{0x00});
    EXPECT_TRUE(bench.hw.Writes(kCom1 + 3).empty());
    EXPECT_TRUE(bench.hw.Writes(kCom1 + 4).empty());
    EXPECT_TRUE(bench.hw.Only(HardwareEvent::Kind::SetVector).empty());
  }
}

// Two default buffers of 2048 bytes need 4096. Together with the refusal at 4095 above, this fixes
// the boundary to the byte.
TEST(UartDriverOpenTest, BothBuffersFittingExactlyIsEnough) {
  Bench bench(WithHeap(4096));
  EXPECT_TRUE(bench.Open());
  EXPECT_EQ(bench.driver.UartLastError(), 0);
  EXPECT_EQ(bench.pc.Heap().BytesInUse(), 4096u);
}

// The divisor is 115200 divided by the rate, with the fraction dropped: 115200 / 110 is 1047.27,
// giving 1047. That is 0417h, so 17h goes to the low latch and 04h to the high one.
TEST(UartDriverOpenTest, DivisorForEachRate) {
  const struct {
    int32_t Rate;
    uint16_t Divisor;
  } cases[] = {{50, 2304}, {110, 1047}, {300, 384}, {2400, 48},
               {38400, 3}, {57600, 2},  {115200, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE("rate " + std::to_string(c.Rate));
    Bench bench;
    ASSERT_TRUE(bench.Open(1, c.Rate));
    const Uart8250::State& uart = bench.pc.Uart(1)->state();
    EXPECT_EQ(uart.Dll, c.Divisor & 0xFF);
    EXPECT_EQ(uart.Dlm, c.Divisor >> 8);
    // DLAB on, high byte, low byte, then the line control byte that turns DLAB off again.
    EXPECT_EQ(bench.hw.Writes(kCom1 + 3), (std::vector<uint8_t>{0x80, 0x03}));
  }
}

// Bits 0 and 1 hold the data bits less five, bit 2 the second stop bit, and bits 3 to 5 the
// parity: 08h odd, 18h even, 28h always one, 38h always zero. So 7E1 is 02h + 18h = 1Ah, and 6
// data bits with '0' and 2 stop bits is 01h + 38h + 04h = 3Dh.
TEST(UartDriverOpenTest, LineControlByteFromDataBitsParityAndStopBits) {
  const struct {
    uint16_t DataBits;
    char Parity;
    uint16_t StopBits;
    uint8_t Lcr;
  } cases[] = {
      {8, 'N', 1, 0x03}, {8, 'n', 1, 0x03}, {7, 'E', 1, 0x1A}, {7, 'e', 1, 0x1A},
      {5, 'O', 2, 0x0C}, {8, '1', 1, 0x2B}, {6, '0', 2, 0x3D}, {8, 'o', 2, 0x0F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.DataBits) + c.Parity + std::to_string(c.StopBits));
    Bench bench;
    ASSERT_TRUE(bench.driver.UartOpen(1, 9600, c.DataBits, c.Parity, c.StopBits));
    EXPECT_EQ(bench.pc.Uart(1)->state().Lcr, c.Lcr);
  }
}

TEST(UartDriverOpenTest, SystemCallProgramsTheUartAndTakesTheVector) {
  Bench bench;
  // The modem inputs are raised and given a millisecond to settle before the open, so the record
  // must show lines that were already high and did not change during the session.
  bench.line1.SetInputs({.Cts = true, .Dsr = true, .Dcd = true});
  bench.Run(1);
  ASSERT_TRUE(bench.Open(1, 2400));

  // This refers to the live state of the UART. The same reference is read again after the close
  // and must then show the interrupts turned off.
  const Uart8250::State& uart = bench.pc.Uart(1)->state();
  EXPECT_EQ(uart.Lcr, 0x03);
  // 0Fh sets DTR, RTS, OUT1 and OUT2. On a PC the OUT2 bit (08h) connects the UART's interrupt
  // output to the interrupt controller, so without it no byte would be serviced.
  EXPECT_EQ(uart.Mcr, 0x0F);
  EXPECT_EQ(uart.Ier, 0x0F);
  EXPECT_TRUE(bench.line1.Dtr());
  EXPECT_TRUE(bench.line1.Rts());
  EXPECT_EQ(bench.pc.GetVector(0x0C), bench.driver.EntryPoint(1));
  // COM1 uses IRQ 4, which is bit 10h of the controller's mask, and a cleared bit lets the
  // interrupt through. B8h becomes A8h, with the bits of the other interrupts unchanged.
  EXPECT_EQ(bench.pc.Pic().Mask(), 0xB8 & ~0x10);
  // B0h picks out CTS (10h), DSR (20h) and DCD (80h). The remaining bits, which include the change
  // flags, are left out of the comparison.
  EXPECT_EQ(bench.Port(1).ModemStatus & 0xB0, 0xB0);
  EXPECT_EQ(bench.Port(1).SlotNumber, 1);
  EXPECT_TRUE(bench.Port(1).TxEnabled);
  EXPECT_TRUE(bench.Port(1).TxIdle);
  EXPECT_EQ(bench.pc.Heap().BlocksInUse(), 2u);
  EXPECT_EQ(bench.pc.Heap().BytesInUse(), 4096u);

  bench.driver.UartClose(1);
  EXPECT_FALSE(bench.Port(1).IsOpen);
  EXPECT_EQ(bench.pc.Heap().BlocksInUse(), 0u);
  EXPECT_EQ(bench.pc.GetVector(0x0C), kPrevious0C);
  EXPECT_EQ(bench.pc.Pic().Mask(), 0xB8);
  // Close turns the UART's interrupts off but leaves the lines and the settings to the session.
  EXPECT_EQ(uart.Ier, 0x00);
  EXPECT_EQ(uart.Mcr, 0x0F);
  EXPECT_EQ(uart.Lcr, 0x03);
}

TEST(UartDriverOpenTest, ComOneAndThreeShareOneSlot) {
  Bench bench;
  // Port 21h is the interrupt controller's mask register. Counting writes to it shows whether an
  // open touched the mask at all, even if it would have written the same value.
  const auto mask_writes = [&] { return bench.hw.Writes(0x21).size(); };
  const auto vector_sets = [&] { return bench.hw.Only(HardwareEvent::Kind::SetVector).size(); };

  ASSERT_TRUE(bench.Open(1));
  EXPECT_EQ(vector_sets(), 1u);
  EXPECT_EQ(mask_writes(), 1u);
  bench.hw.Events.clear();
  ASSERT_TRUE(bench.Open(3));
  EXPECT_EQ(vector_sets(), 0u);
  EXPECT_EQ(mask_writes(), 0u);
  // COM1's service may run at any moment: COM3 joins the slot's list and has its MCR and IER set
  // in one section with interrupts off.
  {
    // The log is searched as text: find COM3's IER write at 3E9h, then the nearest "cli" before
    // it. No "sti" may come between them, and the MCR write to 3ECh must lie inside the same
    // stretch.
    const std::string joined = test::Describe(bench.hw.Events);
    const size_t ier = joined.find("out 3E9h,0Fh");
    ASSERT_NE(ier, std::string::npos);
    const std::string before = joined.substr(0, ier);
    const size_t cli = before.rfind("cli");
    ASSERT_NE(cli, std::string::npos) << joined;
    EXPECT_EQ(before.find("sti", cli), std::string::npos) << joined;
    EXPECT_NE(before.find("out 3ECh,0Fh", cli), std::string::npos) << joined;
  }
  // A reference to the driver's slot, reused below to follow the count from 2 to 1 to 0 as the
  // ports close.
  const UartIrqSlot& slot = bench.driver.IrqSlot(1);
  EXPECT_EQ(slot.UserCount, 2);
  EXPECT_EQ(slot.Vector, 0x0C);
  EXPECT_EQ(slot.Ports[0], 1);
  EXPECT_EQ(slot.Ports[1], 3);
  EXPECT_EQ(bench.Port(3).SlotNumber, 1);
  EXPECT_EQ(bench.driver.IrqSlot(2).UserCount, 0);

  // COM2 is on another vector: a slot of its own.
  ASSERT_TRUE(bench.Open(2));
  EXPECT_EQ(bench.Port(2).SlotNumber, 2);
  EXPECT_EQ(bench.pc.GetVector(0x0B), bench.driver.EntryPoint(2));
  bench.driver.UartClose(2);
  EXPECT_EQ(bench.pc.GetVector(0x0B), kPrevious0B);

  // Closing the port that opened first must not take the vector from the other. COM3 moves up to
  // entry 0, and the entry point and the unmasked IRQ stay until the last user leaves.
  bench.driver.UartClose(1);
  EXPECT_EQ(slot.UserCount, 1);
  EXPECT_EQ(slot.Ports[0], 3);
  EXPECT_EQ(bench.pc.GetVector(0x0C), bench.driver.EntryPoint(1));
  EXPECT_EQ(bench.pc.Pic().Mask() & 0x10, 0);

  // The remaining port still receives through the shared entry point.
  bench.line3.Arrive('z', bench.After(1));
  bench.Run(5);
  EXPECT_EQ(bench.ReadAll(3), Bytes("z"));

  // With the last user gone, the slot gives back the vector found at the first open and masks IRQ
  // 4 again.
  bench.driver.UartClose(3);
  EXPECT_EQ(slot.UserCount, 0);
  EXPECT_EQ(bench.pc.GetVector(0x0C), kPrevious0C);
  EXPECT_EQ(bench.pc.Pic().Mask() & 0x10, 0x10);
  EXPECT_EQ(bench.pc.Heap().BlocksInUse(), 0u);
}

TEST(UartDriverOpenTest, OneInterruptServesBothPortsOfASlotTakingTurnsAtGoingFirst) {
  Bench bench;
  ASSERT_TRUE(bench.Open(1));
  ASSERT_TRUE(bench.Open(3));
  // Lets any interrupt left over from the opens be served before the log is cleared. Its IIR reads
  // would otherwise be counted as a round of their own.
  bench.Run(5);
  bench.hw.Events.clear();
  for (uint64_t round = 1; round <= 4; ++round) {
    // The two bytes of a round arrive at the same instant, so one interrupt has to find both. The
    // clock stands still in this loop, which puts the rounds at 10, 20, 30 and 40 ms, well inside
    // the 60 ms run.
    bench.line1.Arrive(static_cast<uint8_t>('a' + round), bench.After(10 * round));
    bench.line3.Arrive(static_cast<uint8_t>('A' + round), bench.After(10 * round));
  }
  bench.Run(60);

  EXPECT_EQ(bench.ReadAll(1), Bytes("bcde"));
  EXPECT_EQ(bench.ReadAll(3), Bytes("BCDE"));
  // Per interrupt (up to its end of interrupt): which UART's IIR was read first, and whether
  // both were.
  std::vector<uint16_t> first;
  bool saw1 = false;
  bool saw3 = false;
  for (const HardwareEvent& event : bench.hw.Events) {
    if (event.What == HardwareEvent::Kind::In &&
        (event.Address == kCom1 + 2 || event.Address == kCom3 + 2)) {
      // Neither flag is set at the first IIR read of an interrupt, so that address names the port
      // served first. Repeated reads within the same interrupt add nothing.
      if (!saw1 && !saw3) first.push_back(event.Address);
      (event.Address == kCom1 + 2 ? saw1 : saw3) = true;
    }
    // Port 20h takes the end of interrupt. The write closes one round: both ports must have been
    // looked at by then, and the flags start afresh for the next.
    if (event.What == HardwareEvent::Kind::Out && event.Address == 0x20) {
      EXPECT_TRUE(saw1 && saw3) << "an interrupt served only one port";
      saw1 = saw3 = false;
    }
  }
  // Four rounds must make exactly four interrupts. Comparing neighbours then shows that the first
  // place alternates, without fixing which port starts.
  ASSERT_EQ(first.size(), 4u);
  EXPECT_NE(first[0], first[1]);
  EXPECT_NE(first[1], first[2]);
  EXPECT_NE(first[2], first[3]);
}

TEST(UartDriverOpenTest, ReopeningAnOpenPortDrainsItFirst) {
  Bench bench;
  ASSERT_TRUE(bench.Open(1, 1200));
  const std::vector<uint8_t> queued = Bytes("forty bytes that must leave at 1200 bit/s");
  for (const uint8_t byte : queued) ASSERT_TRUE(bench.driver.UartPutByte(1, byte));
  // Makes sure the test means something: bytes must still be queued when the port is opened again.
  // At 1200 bit/s a byte takes 8.3 ms, while putting one in a ring with room takes no simulated
  // time.
  ASSERT_LT(bench.line1.Transmitted().size(), queued.size());

  ASSERT_TRUE(bench.Open(1, 9600));
  EXPECT_EQ(bench.Sent(bench.line1), queued);
  for (const auto& transmission : bench.line1.Transmitted()) {
    EXPECT_EQ(transmission.Settings.Divisor, 96u) << "a byte left after the UART was reprogrammed";
  }
  // Divisor 12 is 9600 bit/s and the 96 checked above is 1200. The new rate is set after the old
  // session's last byte has begun to leave.
  EXPECT_EQ(bench.pc.Uart(1)->state().Dll, 12);
  EXPECT_NE(bench.Port(1).LineStatus, 0x80);
  // Two blocks and one user, not four and two: the reopen releases the old session's buffers and
  // its place in the slot before taking new ones.
  EXPECT_EQ(bench.pc.Heap().BlocksInUse(), 2u);
  EXPECT_EQ(bench.driver.IrqSlot(1).UserCount, 1);
}

// The running session is closed before the new parameters are checked, so a reopen with a bad rate
// also costs the session that was working.
TEST(UartDriverOpenTest, AFailedReopenLeavesThePortClosed) {
  Bench bench;
  ASSERT_TRUE(bench.Open(1));
  EXPECT_FALSE(bench.Open(1, 49));
  EXPECT_EQ(bench.driver.UartLastError(), 2);
  EXPECT_FALSE(bench.Port(1).IsOpen);
  EXPECT_EQ(bench.driver.IrqSlot(1).UserCount, 0);
  EXPECT_EQ(bench.pc.GetVector(0x0C), kPrevious0C);
  EXPECT_EQ(bench.pc.Heap().BlocksInUse(), 0u);
  EXPECT_EQ(bench.pc.Uart(1)->state().Ier, 0x00);
}

TEST(UartDriverOpenTest, ClientBuffersAreUsedAndNeverFreed) {
  Bench bench;
  std::array<uint8_t, 64> rx{};
  std::array<uint8_t, 16> tx{};
  UartPortRecord& record = bench.Port(1);
  // A buffer pointer that is set before the open tells the driver to use that memory. It then
  // allocates nothing and leaves the owned flags clear, and the array must outlive the session.
  record.RxBuffer = rx.data();
  record.RxSize = rx.size();
  record.TxBuffer = tx.data();
  record.TxSize = tx.size();
  record.RxHead = 5;  // left over from some earlier use: reset at open
  ASSERT_TRUE(bench.Open());
  EXPECT_EQ(bench.pc.Heap().BlocksInUse(), 0u);
  EXPECT_FALSE(record.RxOwned);
  EXPECT_FALSE(record.TxOwned);
  EXPECT_EQ(record.RxHead, 0);

  bench.line1.Arrive("abc", bench.After(1));
  bench.Run(10);
  // The first byte lands at index 0 because the open put the head back from 5.
  EXPECT_EQ(rx[0], 'a');
  EXPECT_EQ(bench.ReadAll(), Bytes("abc"));

  bench.driver.UartClose(1);
  // Unlike buffers from the heap, whose pointers end up null after a refused open, a client's
  // pointers remain in the record after a close.
  EXPECT_EQ(record.RxBuffer, rx.data());
  EXPECT_EQ(record.TxBuffer, tx.data());
  EXPECT_EQ(bench.pc.Heap().BlocksInUse(), 0u);
}

TEST(UartDriverCloseTest, HeldTransmitterMakesCloseGiveUpAfterAThousandWaits) {
  Bench bench;
  std::vector<uint16_t> calls;
  UartPortRecord& record = bench.Port(1);
  record.CtsFlow = true;  // and CTS is low: nothing may leave
  record.LineErrorHandler = [&](uint16_t port) { calls.push_back(port); };
  ASSERT_TRUE(bench.Open());
  ASSERT_FALSE(record.TxEnabled);
  for (const uint8_t byte : Bytes("held")) ASSERT_TRUE(bench.driver.UartPutByte(1, byte));
  // Cleared so that the waits counted below belong to the close alone.
  bench.hw.Events.clear();
  const uint64_t start = bench.clock.Now();

  bench.driver.UartClose(1);
  // A thousand waits of one millisecond make the full second measured next. 80h in LineStatus is
  // the driver's own report that nothing left in that time, and the close still completes and
  // frees everything.
  EXPECT_EQ(bench.Waits(), 1000u);
  EXPECT_EQ(bench.clock.Now() - start, Milliseconds(1000));
  EXPECT_EQ(record.LineStatus, 0x80);
  EXPECT_EQ(calls, std::vector<uint16_t>{1});
  EXPECT_FALSE(record.IsOpen);
  EXPECT_TRUE(bench.line1.Transmitted().empty());
  EXPECT_EQ(bench.pc.Heap().BlocksInUse(), 0u);
  EXPECT_EQ(bench.pc.GetVector(0x0C), kPrevious0C);
}

TEST(UartDriverCloseTest, CloseWaitsAsLongAsBytesKeepLeaving) {
  Bench bench;
  int calls = 0;
  bench.Port(1).LineErrorHandler = [&](uint16_t) { ++calls; };
  ASSERT_TRUE(bench.Open(1, 300));
  // Each byte's value is its position, so a lost or misplaced one shows. At 300 bit/s a byte takes
  // 33 ms, so about 33 waits pass between two departures, far from the 1000 that would end the
  // wait.
  std::vector<uint8_t> queued(100);
  for (size_t i = 0; i < queued.size(); ++i) queued[i] = static_cast<uint8_t>(i);
  for (const uint8_t byte : queued) ASSERT_TRUE(bench.driver.UartPutByte(1, byte));
  const uint64_t start = bench.clock.Now();

  // 100 bytes at 300 bit/s take over three seconds: far more than 1000 waits in all, but never
  // 1000 in a row without a byte leaving.
  bench.driver.UartClose(1);
  EXPECT_GT(bench.clock.Now() - start, Milliseconds(3000));
  EXPECT_EQ(bench.Sent(bench.line1), queued);
  EXPECT_EQ(calls, 0);
  EXPECT_NE(bench.Port(1).LineStatus, 0x80);
}

// Closing and shutting down must be harmless on ports that were not opened: no register is
// written, no vector is changed and no wait is made.
TEST(UartDriverCloseTest, ClosingAClosedPortTouchesNothing) {
  Bench bench;
  for (uint16_t port = 1; port <= 4; ++port) bench.driver.UartClose(port);
  bench.driver.UartShutdown();
  EXPECT_EQ(test::Describe(bench.hw.Events), "");
}

TEST(UartDriverCloseTest, ProgramEndWithAPortOpenRestoresVectorAndMaskBeforeLaterHandlers) {
  // The bench isn't used here because its constructor already calls UartInit, and this test needs
  // its own exit handler installed before that.
  sim::ManualClock clock;
  Pc pc(clock);
  pc.SetVector(0x0C, kPrevious0C);
  struct Seen {
    Pc* Machine = nullptr;
    UartDriver* Driver = nullptr;
    bool Ran = false;
    bool PortOpen = true;
    Routine Vector;
    uint8_t Mask = 0;
  } seen;
  // This handler is installed first, so the driver's handler goes in front of it and runs earlier.
  // What it records is therefore the machine as the driver's clean-up left it. The lambda captures
  // nothing and gets its data through the context pointer.
  const Routine earlier{[](void* context) {
                          auto& s = *static_cast<Seen*>(context);
                          s.Ran = true;
                          s.PortOpen = s.Driver->PortRecord(2).IsOpen;
                          s.Vector = s.Machine->GetVector(0x0B);
                          s.Mask = s.Machine->Pic().Mask();
                        },
                        &seen};
  pc.SetExitHandler(earlier);
  UartDriver driver(pc);
  // The pointers can be filled in this late because the handler doesn't read them until
  // RunExitHandlers.
  seen.Machine = &pc;
  seen.Driver = &driver;
  driver.UartInit();
  EXPECT_EQ(pc.GetExitHandler(), driver.ShutdownRoutine());
  ASSERT_TRUE(driver.UartOpen(2, 2400, 8, 'N', 1));
  ASSERT_EQ(pc.Pic().Mask() & 0x08, 0);

  pc.RunExitHandlers();
  EXPECT_TRUE(seen.Ran);
  EXPECT_FALSE(seen.PortOpen);
  // Nothing was put in vector 0Bh in this test, so restoring it means it is empty again. Bit 08h
  // checked next is IRQ 3, the one COM2 uses.
  EXPECT_FALSE(seen.Vector);
  EXPECT_EQ(seen.Mask & 0x08, 0x08);
  EXPECT_EQ(pc.Heap().BlocksInUse(), 0u);
  EXPECT_FALSE(pc.GetExitHandler());
}

TEST(UartDriverCloseTest, InitialisingTwiceDoesNotChainTheHandlerToItself) {
  sim::ManualClock clock;
  Pc pc(clock);
  UartDriver driver(pc);
  driver.UartInit();
  // At this call the driver's own routine is already at the head of the chain, so it must not be
  // saved as the one to run next.
  driver.UartInit();
  pc.RunExitHandlers();  // would never return with the driver's handler behind itself
  EXPECT_FALSE(pc.GetExitHandler());
}

// ---------------------------------------------------------------------------------------------
// Byte operations on a port that is not open.

TEST(UartDriverBytesTest, ClosedPortHasNoBuffersToTouch) {
  Bench bench;
  // An arbitrary value that shows whether a refused read writes to its argument.
  uint8_t byte = 0x5A;
  EXPECT_FALSE(bench.driver.UartPutByte(1, 'x'));
  EXPECT_FALSE(bench.driver.UartGetByte(1, byte));
  EXPECT_EQ(byte, 0x5A);
  EXPECT_FALSE(bench.driver.UartByteReady(1));
  // A closed port may have null buffers, so the flushes have to check for an open port first. The
  // same goes for port numbers outside 1 to 4, tried next.
  bench.driver.UartFlushInput(1);
  bench.driver.UartFlushOutput(1);
  EXPECT_FALSE(bench.driver.UartPutByte(7, 'x'));
  EXPECT_FALSE(bench.driver.UartGetByte(0, byte));
  EXPECT_EQ(test::Describe(bench.hw.Events), "");
  EXPECT_NE(bench.Port(1).LineStatus, 0x80);
}

// ---------------------------------------------------------------------------------------------
// Receiving: the ring, its overflow and the receive flow control.

// Bytes numbered so that a lost or reordered one shows.
std::vector<uint8_t> Numbered(size_t count) {
  std::vector<uint8_t> bytes(count);
  // The values repeat every 251 bytes and not every 256, so losing a block of 256 also shows: the
  // byte after the gap would differ by 5. The values include 11h and 13h, which matters as soon as
  // XON and XOFF are obeyed.
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i % 251);
  return bytes;
}

void Arrive(Bench& bench, sim::ScriptedLine& line, const std::vector<uint8_t>& bytes) {
  // Schedules the bytes and returns, and they come in during the caller's Run. The line delivers
  // them at these times whatever the baud rate: 2047 bytes take about 205 ms, so a run of 300 ms
  // covers them.
  uint64_t at = bench.After(1);
  for (const uint8_t byte : bytes) {
    line.Arrive(byte, at);
    at += 100'000;  // 0.1 ms apart: faster than any reader here
  }
}

TEST(UartDriverReceiveTest, TwoThousandFortySevenBytesFillTheRingAndTheNextIsLost) {
  Bench bench;
  std::vector<uint16_t> calls;
  bench.Port(1).LineErrorHandler = [&](uint16_t port) { calls.push_back(port); };
  ASSERT_TRUE(bench.Open());
  const std::vector<uint8_t> sent = Numbered(2048);
  // By default the driver drops RTS once the ring is three quarters full, but the scripted line
  // takes no notice and keeps sending. That is how the ring can be filled to the end.
  Arrive(bench, bench.line1, std::vector<uint8_t>(sent.begin(), sent.end() - 1));
  bench.Run(300);
  EXPECT_EQ(bench.RxCount(), 2047);
  EXPECT_TRUE(calls.empty());

  bench.line1.Arrive(sent.back(), bench.After(1));
  bench.Run(5);
  // A ring of 2048 holds 2047, since head equal to tail has to mean empty. The newest byte is the
  // one dropped: the overrun is reported as 02h and what was stored stays intact.
  EXPECT_EQ(bench.RxCount(), 2047);
  EXPECT_EQ(bench.Port(1).LineStatus, 0x02);
  EXPECT_EQ(calls, std::vector<uint16_t>{1});
  EXPECT_EQ(bench.ReadAll(), std::vector<uint8_t>(sent.begin(), sent.end() - 1));
}

TEST(UartDriverReceiveTest, EmptyRingLeavesTheByteArgumentAsItWas) {
  Bench bench;
  ASSERT_TRUE(bench.Open());
  uint8_t byte = 0xA5;
  EXPECT_FALSE(bench.driver.UartGetByte(1, byte));
  EXPECT_EQ(byte, 0xA5);
  EXPECT_FALSE(bench.driver.UartByteReady(1));
}

// The three ways of pausing the remote sender, each on its own, observed on the line.
struct RemoteFlowCase {
  const char* Name;
  // Applied before the open, and turns off the default RTS method when another one is being
  // tested, so that a stop can come from one mechanism alone.
  std::function<void(UartPortRecord&)> Configure;
  // True while the far end is told to stop.
  std::function<bool(Bench&)> Stopped;
};

bool LastSentIsXoff(Bench& bench) {
  // Looks at the last byte sent, so a later XON reads as a release. This works because the tests
  // using it send no data of their own.
  const auto& sent = bench.line1.Transmitted();
  return !sent.empty() && sent.back().Value == kXoff;
}

const RemoteFlowCase kRemoteFlowCases[] = {
    {"RTS (the default)", [](UartPortRecord&) {}, [](Bench& b) { return !b.line1.Rts(); }},
    {"DTR",
     [](UartPortRecord& r) {
       r.RtsFlow = false;
       r.DtrFlow = true;
     },
     [](Bench& b) { return !b.line1.Dtr(); }},
    {"XON/XOFF",
     [](UartPortRecord& r) {
       r.RtsFlow = false;
       r.SendXonXoff = true;
     },
     LastSentIsXoff},
};

// The marks are fractions of the ring: stop above three quarters of 2048, which is 1536, and go on
// below half, which is 1024. The gap between them keeps the remote from being stopped and started
// at every byte.
TEST(UartDriverReceiveTest, RemoteStopsAtThe1537thUnreadByteAndGoesOnBelow1024) {
  for (const RemoteFlowCase& c : kRemoteFlowCases) {
    SCOPED_TRACE(c.Name);
    Bench bench;
    c.Configure(bench.Port(1));
    ASSERT_TRUE(bench.Open());
    const std::vector<uint8_t> sent = Numbered(1537);
    Arrive(bench, bench.line1, std::vector<uint8_t>(sent.begin(), sent.end() - 1));
    bench.Run(300);
    ASSERT_EQ(bench.RxCount(), 1536);
    EXPECT_FALSE(c.Stopped(bench));
    EXPECT_TRUE(bench.Port(1).RemoteEnabled);

    bench.line1.Arrive(sent.back(), bench.After(1));
    bench.Run(5);
    EXPECT_TRUE(c.Stopped(bench));
    EXPECT_FALSE(bench.Port(1).RemoteEnabled);

    std::vector<uint8_t> read;
    uint8_t byte = 0;
    // Reads down to exactly 1024, the last count at which the remote must still be stopped. The
    // single read after the check brings it to 1023 and has to release it.
    while (bench.RxCount() > 1024) {
      ASSERT_TRUE(bench.driver.UartGetByte(1, byte));
      read.push_back(byte);
    }
    bench.Run(5);
    EXPECT_TRUE(c.Stopped(bench)) << "resumed with 1024 bytes still held";
    ASSERT_TRUE(bench.driver.UartGetByte(1, byte));
    read.push_back(byte);
    bench.Run(5);
    EXPECT_EQ(bench.RxCount(), 1023);
    EXPECT_FALSE(c.Stopped(bench));
    EXPECT_TRUE(bench.Port(1).RemoteEnabled);
    // The rest is added to what was read above, so the comparison covers the whole stream across
    // the stop and the release.
    for (const uint8_t rest : bench.ReadAll()) read.push_back(rest);
    EXPECT_EQ(read, sent);
  }
}

TEST(UartDriverReceiveTest, FlushingTheInputLetsAStoppedRemoteGoOn) {
  for (const RemoteFlowCase& c : kRemoteFlowCases) {
    SCOPED_TRACE(c.Name);
    Bench bench;
    c.Configure(bench.Port(1));
    ASSERT_TRUE(bench.Open());
    // 1600 bytes are beyond the stop mark of 1536. Once the flush has emptied the ring, no read
    // would be left to pass the lower mark, so the flush itself has to release the remote.
    Arrive(bench, bench.line1, Numbered(1600));
    bench.Run(300);
    ASSERT_TRUE(c.Stopped(bench));
    bench.driver.UartFlushInput(1);
    bench.Run(5);
    EXPECT_FALSE(c.Stopped(bench));
    EXPECT_FALSE(bench.driver.UartByteReady(1));
  }
}

TEST(UartDriverReceiveTest, ARingBelowEightBytesNeverStopsTheRemote) {
  Bench bench;
  bench.Port(1).RxSize = 7;
  ASSERT_TRUE(bench.Open());
  Arrive(bench, bench.line1, Numbered(20));
  bench.Run(20);
  // A ring of 7 holds 6, so the other 14 bytes are lost and reported as an overrun, with no
  // attempt to pause the sender.
  EXPECT_EQ(bench.RxCount(), 6);
  EXPECT_EQ(bench.Port(1).LineStatus, 0x02);
  EXPECT_TRUE(bench.line1.Rts());
  EXPECT_TRUE(bench.Port(1).RemoteEnabled);
}

TEST(UartDriverReceiveTest, LineErrorsAreReportedAndABreakIsDiscarded) {
  const struct {
    const char* Name;
    uint8_t Errors;
    uint8_t Reported;  // the error bits of LineStatus
    bool Stored;
  } cases[] = {
      {"framing error", kLineFramingError, 0x08, true},
      {"parity error", kLineParityError, 0x04, true},
      {"break", kLineBreak | kLineFramingError, 0x10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Bench bench;
    int calls = 0;
    bench.Port(1).LineErrorHandler = [&](uint16_t) { ++calls; };
    ASSERT_TRUE(bench.Open());
    bench.line1.Arrive('x', bench.After(1), c.Errors);
    bench.line1.Arrive('y', bench.After(2));
    bench.Run(10);
    // 1Eh covers overrun (02h), parity (04h), framing (08h) and break (10h). The clean 'y' that
    // follows doesn't wipe the report, and a break counts as a break alone although its framing
    // bit was set too.
    EXPECT_EQ(bench.Port(1).LineStatus & 0x1E, c.Reported);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(bench.ReadAll(), c.Stored ? Bytes("xy") : Bytes("y"));
  }
}

TEST(UartDriverReceiveTest, XonAndXoffPassAsDataWithTheDefaults) {
  Bench bench;
  ASSERT_TRUE(bench.Open());
  // The literal is split because a hexadecimal escape takes every hex digit after it: written in
  // one piece, the 13h and the letter B would be read as a single number.
  bench.line1.Arrive(
      "A\x13"
      "B\x11"
      "C\x13",
      bench.After(1), 100'000);
  bench.Run(10);
  EXPECT_EQ(bench.ReadAll(), Bytes("A\x13"
                                   "B\x11"
                                   "C\x13"));
  // The last XOFF holds nothing: bytes still leave.
  for (const uint8_t byte : Bytes("out")) ASSERT_TRUE(bench.driver.UartPutByte(1, byte));
  bench.Run(10);
  EXPECT_EQ(bench.Sent(bench.line1), Bytes("out"));
  EXPECT_TRUE(bench.Port(1).TxEnabled);
  EXPECT_FALSE(bench.Port(1).XoffReceived);
}

// ---------------------------------------------------------------------------------------------
// Transmitting: the direct start, the ring and the holds.

TEST(UartDriverTransmitTest, IdleTransmitterTakesTheFirstByteDirectlyAndTheRestQueue) {
  Bench bench;
  ASSERT_TRUE(bench.Open());
  bench.Run(1);
  ASSERT_TRUE(bench.Port(1).TxIdle);

  ASSERT_TRUE(bench.driver.UartPutByte(1, 'a'));
  // The byte went straight to the UART, so neither ring index moved. The next two bytes find the
  // transmitter busy and go into the ring, which brings the head to 2.
  EXPECT_EQ(bench.Port(1).TxHead, 0);
  EXPECT_EQ(bench.Port(1).TxTail, 0);
  EXPECT_FALSE(bench.Port(1).TxIdle);
  EXPECT_EQ(bench.Sent(bench.line1), Bytes("a"));

  ASSERT_TRUE(bench.driver.UartPutByte(1, 'b'));
  ASSERT_TRUE(bench.driver.UartPutByte(1, 'c'));
  EXPECT_EQ(bench.Port(1).TxHead, 2);
  EXPECT_EQ(bench.Port(1).TxTail, 0);
  EXPECT_EQ(bench.Sent(bench.line1), Bytes("a"));

  bench.Run(10);
  EXPECT_EQ(bench.Sent(bench.line1), Bytes("abc"));
  EXPECT_TRUE(bench.Port(1).TxIdle);
  // The transmit interrupts have taken both queued bytes out, so the tail has caught up with the
  // head.
  EXPECT_EQ(bench.Port(1).TxTail, 2);
}

TEST(UartDriverTransmitTest, FullRingWithNothingLeavingGivesUpAfterAThousandWaits) {
  Bench bench;
  std::vector<uint16_t> calls;
  UartPortRecord& record = bench.Port(1);
  record.CtsFlow = true;  // CTS is low
  // A ring of 4 holds 3. Held transmission gives no byte a direct start, so "abc" fills it exactly
  // and 'd' has to wait for room.
  record.TxSize = 4;
  record.LineErrorHandler = [&](uint16_t port) { calls.push_back(port); };
  ASSERT_TRUE(bench.Open());
  for (const uint8_t byte : Bytes("abc")) ASSERT_TRUE(bench.driver.UartPutByte(1, byte));
  EXPECT_EQ(bench.Waits(), 0u);

  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    bench.hw.Events.clear();
    const uint64_t start = bench.clock.Now();
    EXPECT_FALSE(bench.driver.UartPutByte(1, 'd'));
    EXPECT_EQ(bench.Waits(), 1000u);  // a fresh count each call
    EXPECT_EQ(bench.clock.Now() - start, Milliseconds(1000));
    EXPECT_EQ(record.LineStatus, 0x80);
    EXPECT_EQ(calls.size(), static_cast<size_t>(attempt));
  }
  bench.line1.SetInputs({.Cts = true}, bench.After(1));
  // Raising CTS sends what was queued. The refused 'd' is not among it, so a false return means
  // the byte was not kept.
  bench.Run(10);
  EXPECT_EQ(bench.Sent(bench.line1), Bytes("abc"));
}

TEST(UartDriverTransmitTest, PutByteWaitsForRoomWhileBytesLeave) {
  Bench bench;
  bench.Port(1).TxSize = 4;
  ASSERT_TRUE(bench.Open(1, 2400));
  const std::vector<uint8_t> sent = Numbered(40);
  // The first byte starts directly and the next three fill the ring, so from the fifth on a put
  // has to wait, about 4.2 ms for a byte to leave. At most four are still to go at the end, under
  // 17 ms of the 50 that follow.
  for (const uint8_t byte : sent) ASSERT_TRUE(bench.driver.UartPutByte(1, byte));
  bench.Run(50);
  EXPECT_EQ(bench.Sent(bench.line1), sent);
  EXPECT_NE(bench.Port(1).LineStatus, 0x80);
}

// A modem line that holds transmission while low, each under its own option.
struct ModemHoldCase {
  const char* Name;
  std::function<void(UartPortRecord&)> Configure;
  // The state of the three inputs that should hold: the tested line is low and the other two are
  // high, so the hold can come from that line alone.
  ModemInputs Holding;
  std::function<bool(const UartPortRecord&)> Held;
};

TEST(UartDriverTransmitTest, ModemLineHoldsQueueBytesUntilReleased) {
  const ModemHoldCase cases[] = {
      {"CTS",
       [](UartPortRecord& r) { r.CtsFlow = true; },
       {.Cts = false, .Dsr = true, .Dcd = true},
       [](const UartPortRecord& r) { return r.CtsHeld; }},
      {"DSR",
       [](UartPortRecord& r) { r.DsrFlow = true; },
       {.Cts = true, .Dsr = false, .Dcd = true},
       [](const UartPortRecord& r) { return r.DsrHeld; }},
      {"DCD",
       [](UartPortRecord& r) { r.DcdFlow = true; },
       {.Cts = true, .Dsr = true, .Dcd = false},
       [](const UartPortRecord& r) { return r.DcdHeld; }},
  };
  for (const ModemHoldCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Bench bench;
    int modem_calls = 0;
    UartPortRecord& record = bench.Port(1);
    c.Configure(record);
    record.ModemChangeHandler = [&](uint16_t) { ++modem_calls; };
    bench.line1.SetInputs(c.Holding);
    // The inputs settle before the open, so the hold must come from the state found at opening. It
    // also keeps this first setting out of the modem_calls count.
    bench.Run(1);
    ASSERT_TRUE(bench.Open());
    EXPECT_TRUE(c.Held(record));
    EXPECT_FALSE(record.TxEnabled);

    for (const uint8_t byte : Bytes("queued")) ASSERT_TRUE(bench.driver.UartPutByte(1, byte));
    bench.Run(50);
    EXPECT_TRUE(bench.line1.Transmitted().empty());

    bench.line1.SetInputs({.Cts = true, .Dsr = true, .Dcd = true}, bench.After(1));
    bench.Run(50);
    EXPECT_FALSE(c.Held(record));
    EXPECT_TRUE(record.TxEnabled);
    EXPECT_EQ(bench.Sent(bench.line1), Bytes("queued"));
    // Raising the one low line is one change and one call. The later drop makes it two.
    EXPECT_EQ(modem_calls, 1);

    // Dropped again: held again, and the bytes put meanwhile wait.
    bench.line1.SetInputs(c.Holding, bench.After(1));
    bench.Run(5);
    EXPECT_TRUE(c.Held(record));
    ASSERT_TRUE(bench.driver.UartPutByte(1, '!'));
    bench.Run(50);
    EXPECT_EQ(bench.Sent(bench.line1), Bytes("queued"));
    EXPECT_EQ(modem_calls, 2);
  }
}

TEST(UartDriverTransmitTest, ModemChangesWithTheDefaultsOnlyUpdateTheStatus) {
  Bench bench;
  int modem_calls = 0;
  bench.Port(1).ModemChangeHandler = [&](uint16_t) { ++modem_calls; };
  ASSERT_TRUE(bench.Open());
  bench.line1.SetInputs({.Cts = true, .Dcd = true}, bench.After(1));
  bench.line1.SetInputs({}, bench.After(3));
  // Stops at 2 ms, between the changes at 1 and 3 ms. 90h is CTS (10h) with DCD (80h). The two
  // lines move together, and that counts as one call of the handler each time.
  bench.Run(2);
  EXPECT_EQ(bench.Port(1).ModemStatus & 0xB0, 0x90);
  bench.Run(5);
  EXPECT_EQ(bench.Port(1).ModemStatus & 0xB0, 0x00);
  EXPECT_EQ(modem_calls, 2);
  for (const uint8_t byte : Bytes("free")) ASSERT_TRUE(bench.driver.UartPutByte(1, byte));
  bench.Run(10);
  EXPECT_EQ(bench.Sent(bench.line1), Bytes("free"));
}

TEST(UartDriverTransmitTest, ObeyedXoffHoldsAndXonReleases) {
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "XON and XOFF kept as data" : "XON and XOFF taken out");
    Bench bench;
    UartPortRecord& record = bench.Port(1);
    record.ObeyXonXoff = true;
    record.KeepXonXoff = keep;
    ASSERT_TRUE(bench.Open(1, 1200));  // 8.3 ms a byte
    const std::vector<uint8_t> sent = Numbered(20);
    for (const uint8_t byte : sent) ASSERT_TRUE(bench.driver.UartPutByte(1, byte));

    // After 30 ms at 8.3 ms a byte, four of the twenty have begun to leave. The one already in the
    // transmitter can't be stopped, and the rest stay queued.
    bench.line1.Arrive(kXoff, bench.After(30));
    bench.Run(50);
    EXPECT_TRUE(record.XoffReceived);
    EXPECT_FALSE(record.TxEnabled);
    const size_t sent_when_held = bench.line1.Transmitted().size();
    EXPECT_LT(sent_when_held, sent.size());
    // All twenty bytes take 167 ms, so a transmitter that was not held would be done long before
    // these 500 ms are over.
    bench.Run(500);
    EXPECT_EQ(bench.line1.Transmitted().size(), sent_when_held);

    bench.line1.Arrive(kXon, bench.After(1));
    bench.Run(500);
    EXPECT_FALSE(record.XoffReceived);
    EXPECT_TRUE(record.TxEnabled);
    EXPECT_EQ(bench.Sent(bench.line1), sent);
    // Obeying and storing are separate choices: with keep set, the two control bytes act on the
    // transmitter and are also handed to the reader.
    const std::vector<uint8_t> stored =
        keep ? std::vector<uint8_t>{kXoff, kXon} : std::vector<uint8_t>{};
    EXPECT_EQ(bench.ReadAll(), stored);
  }
}

TEST(UartDriverTransmitTest, XonFromTheRemoteDoesNotReleaseWhileAModemLineHolds) {
  Bench bench;
  UartPortRecord& record = bench.Port(1);
  record.ObeyXonXoff = true;
  record.CtsFlow = true;
  bench.line1.SetInputs({.Cts = true});
  bench.Run(1);
  ASSERT_TRUE(bench.Open());
  // The order is XOFF at 1 ms, CTS low at 2 ms, XON at 3 ms. The XON lifts its own hold but finds
  // the one from CTS still in force, so transmission must stay stopped.
  bench.line1.Arrive(kXoff, bench.After(1));
  bench.line1.SetInputs({.Cts = false}, bench.After(2));
  bench.line1.Arrive(kXon, bench.After(3));
  bench.Run(10);
  ASSERT_TRUE(bench.driver.UartPutByte(1, 'x'));
  bench.Run(20);
  EXPECT_TRUE(bench.line1.Transmitted().empty());
  EXPECT_TRUE(record.CtsHeld);

  // CTS back and no XOFF outstanding: released.
  bench.line1.SetInputs({.Cts = true}, bench.After(1));
  bench.Run(20);
  EXPECT_EQ(bench.Sent(bench.line1), Bytes("x"));
}

TEST(UartDriverTransmitTest, PendingXoffAndXonStillGoOutWhileTransmissionIsHeld) {
  Bench bench;
  UartPortRecord& record = bench.Port(1);
  record.ObeyXonXoff = true;
  record.SendXonXoff = true;
  record.RtsFlow = false;
  record.RxSize = 16;               // stop beyond 12 bytes held, go on below 8
  ASSERT_TRUE(bench.Open(1, 300));  // 33 ms a byte
  bench.Run(1);
  for (const uint8_t byte : Bytes("abc")) ASSERT_TRUE(bench.driver.UartPutByte(1, byte));
  ASSERT_EQ(bench.Sent(bench.line1), Bytes("a"));

  // The remote holds this side, then floods it while 'a' is still leaving: the XOFF for the
  // remote must wait for the transmitter, and then goes out although this side is held.
  bench.line1.Arrive(kXoff, bench.After(1));
  // The remote's XOFF is itself kept as data, so with these twelve the ring holds 13, one beyond
  // the mark of 12. Their values are 0 to 11, so none of them is an XON that would release this
  // side.
  Arrive(bench, bench.line1, Numbered(12));
  bench.Run(5);
  EXPECT_FALSE(record.RemoteEnabled);
  EXPECT_EQ(record.PendingControl, kXoff);
  bench.Run(200);
  EXPECT_EQ(bench.Sent(bench.line1), (std::vector<uint8_t>{'a', kXoff}));
  EXPECT_EQ(record.PendingControl, 0);
  // The transmitter is idle although 'b' and 'c' are still queued, since only the control byte was
  // allowed past the hold. The release further down therefore has to start it again.
  EXPECT_TRUE(record.TxIdle);

  uint8_t byte = 0;
  // Six reads take the ring from 13 to 7, below the mark of 8. The XON for the remote can leave at
  // once because the transmitter is idle.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(bench.driver.UartGetByte(1, byte));
  bench.Run(50);
  EXPECT_TRUE(record.RemoteEnabled);
  EXPECT_EQ(bench.Sent(bench.line1), (std::vector<uint8_t>{'a', kXoff, kXon}));

  bench.line1.Arrive(kXon, bench.After(1));
  bench.Run(200);
  EXPECT_EQ(bench.Sent(bench.line1), (std::vector<uint8_t>{'a', kXoff, kXon, 'b', 'c'}));
}

TEST(UartDriverTransmitTest, AnXoffStillPendingAtCloseIsNotSentAfterTheNextOpen) {
  Bench bench;
  UartPortRecord& record = bench.Port(1);
  record.SendXonXoff = true;
  record.RtsFlow = false;
  record.RxSize = 16;
  ASSERT_TRUE(bench.Open(1, 300));
  bench.Run(1);
  ASSERT_TRUE(bench.driver.UartPutByte(1, 'a'));
  // Thirteen bytes pass the stop mark of 12 with 'a' still in the transmitter, which takes 33 ms,
  // so the XOFF has to stay pending.
  Arrive(bench, bench.line1, Numbered(13));
  bench.Run(5);
  ASSERT_EQ(record.PendingControl, kXoff);  // 'a' is still leaving
  bench.driver.UartClose(1);

  // The new session raises RTS and DTR for the remote and owes it no XOFF.
  ASSERT_TRUE(bench.Open(1, 300));
  bench.Run(200);
  EXPECT_EQ(bench.Sent(bench.line1), Bytes("a"));
  EXPECT_TRUE(record.RemoteEnabled);
}

TEST(UartDriverTransmitTest, FlushingTheOutputDropsQueuedBytesButNotTheOneLeaving) {
  Bench bench;
  ASSERT_TRUE(bench.Open(1, 1200));
  for (const uint8_t byte : Bytes("abcdef")) ASSERT_TRUE(bench.driver.UartPutByte(1, byte));
  // 'a' went directly to the UART and is out of reach of the flush, which empties the ring of the
  // other five.
  bench.driver.UartFlushOutput(1);
  bench.Run(100);
  EXPECT_EQ(bench.Sent(bench.line1), Bytes("a"));
  EXPECT_TRUE(bench.Port(1).TxIdle);
  // The transmitter must have gone idle after the flush, or this byte would sit in the ring with
  // nothing to start it.
  ASSERT_TRUE(bench.driver.UartPutByte(1, 'z'));
  bench.Run(20);
  EXPECT_EQ(bench.Sent(bench.line1), Bytes("az"));
}

TEST(UartDriverTransmitTest, DtrAndRtsChangeOnlyTheirOwnBit) {
  Bench bench;
  ASSERT_TRUE(bench.Open());
  const Uart8250::State& uart = bench.pc.Uart(1)->state();
  // DTR is bit 01h and RTS is bit 02h, so clearing one and then the other takes 0Fh to 0Eh and
  // 0Ch. Bit 08h has to survive each change, because losing it would cut off the port's interrupts
  // on a PC.
  bench.driver.UartSetDtr(1, false);
  EXPECT_EQ(uart.Mcr, 0x0E);
  bench.driver.UartSetRts(1, false);
  EXPECT_EQ(uart.Mcr, 0x0C);
  bench.driver.UartSetDtr(1, true);
  EXPECT_EQ(uart.Mcr, 0x0D);
  bench.driver.UartSetRts(1, true);
  EXPECT_EQ(uart.Mcr, 0x0F);
  EXPECT_TRUE(bench.line1.Dtr());
  EXPECT_TRUE(bench.line1.Rts());
}

}  // namespace
}  // namespace kelvor
