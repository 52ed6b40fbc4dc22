// What a UART's serial side is wired to: bytes each way, DTR and RTS out, DCD, DSR, CTS and RI in.
// The simulated cable, the host's serial devices, sockets and standard streams all take this
// shape, so that the UART model never knows which one it drives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/pc_hardware.h"

namespace kelvor {

// Times are nanoseconds of the machine's clock (see TimeSource).
inline constexpr uint64_t kNanosecondsPerMillisecond = 1'000'000;
inline constexpr uint64_t kNeverNanoseconds = UINT64_MAX;

// The UART's line settings, as its divisor latch and line control register hold them.
struct LineSettings {
  // The divisor latch, 1 to 65536: a latch of 0 divides by 65536.
  uint32_t Divisor = 12;
  // The line control register without DLAB.
  uint8_t LineControl = 0x03;

  uint8_t DataBits() const { return static_cast<uint8_t>(5 + (LineControl & 0x03)); }
  // 'N', 'O', 'E', 'M' (mark) or 'S' (space).
  char Parity() const;
  // Stop bits in halves: 2 for one, 3 for one and a half (five data bits), 4 for two.
  uint8_t StopHalfBits() const;
  // Bits per second: 1,843,200 / 16 / divisor, truncated.
  uint32_t Rate() const { return kBaudRateAtDivisorOne / (Divisor == 0 ? 65536 : Divisor); }
  // How long one character takes on the wire: start bit, data bits, parity bit and stop bits,
  // each 16 / 1,843,200 s times the divisor long.
  uint64_t FrameNanoseconds() const;

  friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

// The modem-status inputs as the UART's pins see them (true = asserted).
struct ModemInputs {
  bool Cts = false;
  bool Dsr = false;
  bool Ri = false;
  bool Dcd = false;

  friend bool operator==(const ModemInputs&, const ModemInputs&) = default;
};

// Line status bits that come with a received character.
inline constexpr uint8_t kLineParityError = 0x04;
inline constexpr uint8_t kLineFramingError = 0x08;
inline constexpr uint8_t kLineBreak = 0x10;

// One received character and the errors the receiver found in it (kLine* bits).
struct LineByte {
  uint8_t Value = 0;
  uint8_t Errors = 0;
};

class Line {
 public:
  virtual ~Line() = default;

  // The UART starts shifting `value` out at `now` with `settings`. Returns how long the character
  // takes to leave; the transmitter reports itself empty only then. A link with no line rate
  // returns 0: the byte leaves at once.
  virtual uint64_t Transmit(uint8_t value, const LineSettings& settings, uint64_t now) = 0;

  // When the next received character that is still in the line arrives (it may already have),
  // or nothing when none is known to be coming.
  virtual std::optional<uint64_t> NextArrival(uint64_t now) = 0;
  // Takes the next character that has arrived by `now`. The UART asks only when its receiver
  // buffer is free, so characters that arrive faster than they are read wait here, in order.
  virtual std::optional<LineByte> Receive(uint64_t now) = 0;

  // The UART's DTR and RTS outputs changed (or were set for the first time).
  virtual void SetModemOutputs(bool dtr, bool rts, uint64_t now) = 0;
  virtual ModemInputs GetModemInputs(uint64_t now) = 0;
  // The next moment after `now` at which the inputs change by themselves, when the line knows it
  // in advance (a scheduled carrier cut).
  virtual std::optional<uint64_t> NextInputChange(uint64_t /*now*/) { return std::nullopt; }

  // The program changed the divisor or the line control register (told once DLAB is off again).
  virtual void Configure(const LineSettings& /*settings*/, uint64_t /*now*/) {}

  // Why the line is down when something went wrong with it (a read or write that failed), for
  // the program's reason; empty otherwise.
  virtual std::string Trouble() const { return {}; }
};

// Nothing attached: no carrier, no DSR, no CTS, nothing arrives, and what is sent vanishes after
// taking its time on the (unconnected) wire. Given a trouble, it is a line that was there and has
// ended, which says so.
class NoLine final : public Line {
 public:
  NoLine() = default;
  explicit NoLine(std::string trouble) : trouble_(std::move(trouble)) {}
  uint64_t Transmit(uint8_t, const LineSettings& settings, uint64_t) override {
    return settings.FrameNanoseconds();
  }
  std::optional<uint64_t> NextArrival(uint64_t) override { return std::nullopt; }
  std::optional<LineByte> Receive(uint64_t) override { return std::nullopt; }
  void SetModemOutputs(bool, bool, uint64_t) override {}
  ModemInputs GetModemInputs(uint64_t) override { return {}; }
  std::string Trouble() const override { return trouble_; }

 private:
  std::string trouble_;
};

}  // namespace kelvor
