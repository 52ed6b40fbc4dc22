/*
 * Drives one UART by polling its registers through the simulated PC's ports. Open sets the rate,
 * frame and modem outputs and comes before any traffic. Send and the receive calls then poll the
 * line status, letting virtual time pass in the PC's waits. The longer receive calls are built on
 * the single-byte Receive, which also leaves that byte's error bits for LastLineStatus.
 */
#include "machine/sim/peer_port.h"

#include <stdexcept>

#include "machine/pc/uart_8250.h"

namespace kelvor::sim {

namespace {
// Far longer than any byte takes to leave at 50 bit/s: the transmitter is stuck.
constexpr int32_t kTransmitLimitMilliseconds = 10'000;
}  // namespace

PeerPort::PeerPort(Pc& pc, int com) : pc_(pc) {
  if (com < 1 || com > kComPositions) throw std::out_of_range("PeerPort: COM port 1 to 4");
  base_ = kComBasePorts[static_cast<size_t>(com - 1)];
}

void PeerPort::Open(int32_t rate, bool dtr, bool rts) {
  if (rate <= 0 || rate > kBaudRateAtDivisorOne) {
    throw std::out_of_range("PeerPort: rate 1 to 115200");
  }
  // 9600 gives 12, sent as low byte 12 and high byte 0; 50 gives 2304, sent as 0x00 and 0x09. A
  // rate that does not divide 115200 evenly has its divisor rounded down.
  const auto divisor = static_cast<uint32_t>(kBaudRateAtDivisorOne / rate);
  pc_.OutPort(base_ + kUartIer, 0x00);
  // While DLAB is set, the data and IER addresses reach the divisor latch instead, so interrupts
  // are turned off before this write.
  pc_.OutPort(base_ + kUartLcr, kLcrDlab);
  pc_.OutPort(base_ + kUartData, static_cast<uint8_t>(divisor & 0xFF));
  pc_.OutPort(base_ + kUartIer, static_cast<uint8_t>(divisor >> 8));
  // Selects 8N1 and clears DLAB in one write; until then a byte written to the data port would
  // change the divisor.
  pc_.OutPort(base_ + kUartLcr, 0x03);
  pc_.OutPort(base_ + kUartMcr, static_cast<uint8_t>((dtr ? kMcrDtr : 0) | (rts ? kMcrRts : 0)));
  // Reading both status registers clears error and change bits left from before the port was
  // opened.
  pc_.InPort(base_ + kUartLsr);
  pc_.InPort(base_ + kUartMsr);
}

void PeerPort::SetDtr(bool on) {
  // Reads the register back first so that RTS and the other bits keep their state.
  const uint8_t mcr = pc_.InPort(base_ + kUartMcr);
  pc_.OutPort(base_ + kUartMcr, static_cast<uint8_t>(on ? mcr | kMcrDtr : mcr & ~kMcrDtr));
}

void PeerPort::SetRts(bool on) {
  const uint8_t mcr = pc_.InPort(base_ + kUartMcr);
  pc_.OutPort(base_ + kUartMcr, static_cast<uint8_t>(on ? mcr | kMcrRts : mcr & ~kMcrRts));
}

bool PeerPort::Carrier() {
  return (pc_.InPort(base_ + kUartMsr) & kMsrDcd) != 0;
}
bool PeerPort::Cts() {
  return (pc_.InPort(base_ + kUartMsr) & kMsrCts) != 0;
}
bool PeerPort::Dsr() {
  return (pc_.InPort(base_ + kUartMsr) & kMsrDsr) != 0;
}

uint8_t PeerPort::Lsr() {
  const uint8_t lsr = pc_.InPort(base_ + kUartLsr);
  // Reading LSR clears its error bits, so keep them for the byte they belong to.
  last_line_status_ = static_cast<uint8_t>(lsr & kLsrErrors);
  return lsr;
}

void PeerPort::Send(std::span<const uint8_t> bytes) {
  const auto empty = [&] { return (pc_.InPort(base_ + kUartLsr) & kLsrTransmitEmpty) != 0; };
  const auto wait_empty = [&] {
    if (empty()) return;
    pc_.WaitFor(kTransmitLimitMilliseconds, empty);
    // The wait can also end at its limit, so the status is read once more to tell the two cases
    // apart.
    if (!empty()) throw std::runtime_error("PeerPort: transmitter never became empty");
  };
  for (const uint8_t byte : bytes) {
    wait_empty();
    pc_.OutPort(base_ + kUartData, byte);
  }
  wait_empty();
}

void PeerPort::Send(std::string_view text) {
  Send(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void PeerPort::WaitUntil(uint64_t nanoseconds) {
  pc_.WaitUntil(nanoseconds);
}

std::optional<uint8_t> PeerPort::Receive(int32_t milliseconds) {
  uint8_t lsr = 0;
  pc_.WaitFor(milliseconds, [&] {
    lsr = Lsr();
    return (lsr & kLsrDataReady) != 0;
  });
  // Judges by the last poll's value. Another call to Lsr() would find the error bits already
  // cleared and overwrite the ones just saved for this byte.
  if ((lsr & kLsrDataReady) == 0) return std::nullopt;
  return pc_.InPort(base_ + kUartData);
}

std::vector<uint8_t> PeerPort::ReceiveUntilQuiet(int32_t quiet_milliseconds) {
  // The quiet time starts afresh with each byte, so this returns only once the sender pauses that
  // long.
  std::vector<uint8_t> bytes;
  while (const std::optional<uint8_t> byte = Receive(quiet_milliseconds)) bytes.push_back(*byte);
  return bytes;
}

std::string PeerPort::ReceiveUntil(std::string_view ending, int32_t milliseconds) {
  std::string text;
  const uint64_t deadline =
      pc_.Now() + static_cast<uint64_t>(milliseconds) * kNanosecondsPerMillisecond;
  // An empty ending matches at once, and nothing is read.
  while (!text.ends_with(ending) && pc_.Now() < deadline) {
    // Rounds up to whole milliseconds: 2.4 ms left becomes a wait of 3, and 0.4 ms becomes 1
    // instead of 0.
    const uint64_t left =
        (deadline - pc_.Now() + kNanosecondsPerMillisecond - 1) / kNanosecondsPerMillisecond;
    const std::optional<uint8_t> byte = Receive(static_cast<int32_t>(left));
    if (!byte) break;
    text.push_back(static_cast<char>(*byte));
  }
  return text;
}

}  // namespace kelvor::sim
