// A test's side of the cable, written the plain way: it programs one UART register by register
// and polls it, with interrupts off, so that a test can play the far end with exact bytes at
// exact moments of virtual time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machine/pc/pc.h"

namespace kelvor::sim {

class PeerPort {
 public:
  // The UART at COM `com` (1 to 4) of `pc`.
  explicit PeerPort(Pc& pc, int com = 1);

  // Divisor for `rate` (115200 / rate), 8N1, interrupts off, DTR and RTS as asked, OUT2 off.
  void Open(int32_t rate, bool dtr = true, bool rts = true);
  void SetDtr(bool on);
  void SetRts(bool on);
  bool Carrier();
  bool Cts();
  bool Dsr();

  // Writes each byte as soon as the transmitter is empty; returns when the last one has left.
  void Send(std::span<const uint8_t> bytes);
  void Send(std::string_view text);
  // Sleeps until the given moment of virtual time (at once when it has passed).
  void WaitUntil(uint64_t nanoseconds);
  void Wait(int32_t milliseconds) { pc_.Wait(milliseconds); }

  // The next byte to arrive within `milliseconds`, or nothing.
  std::optional<uint8_t> Receive(int32_t milliseconds);
  // Everything that arrives until the line has been quiet for `quiet_milliseconds`.
  std::vector<uint8_t> ReceiveUntilQuiet(int32_t quiet_milliseconds);
  // Bytes as they arrive until what has arrived ends with `ending` or `milliseconds` have passed
  // since the call; returns all of them either way.
  std::string ReceiveUntil(std::string_view ending, int32_t milliseconds);
  // The line status bits the last received byte came with (LSR errors), as read with it.
  uint8_t LastLineStatus() const { return last_line_status_; }

 private:
  uint8_t Lsr();

  Pc& pc_;
  uint16_t base_;
  uint8_t last_line_status_ = 0;
};

}  // namespace kelvor::sim
