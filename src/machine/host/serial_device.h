// A serial device as a line's endpoint: a USB adapter, a built-in port, a pseudo-terminal.
//
// Opened once per run: non-blocking, never as the controlling terminal, closed on exec, and
// locked (flock) so that two programs never share it. It runs raw, ignoring the modem's carrier
// for reading (the program watches the carrier itself) and without hang-up on close, so that
// closing it mid-run cannot drop a call the caller owns; at release its former settings are put
// back as they were. The UART's divisor and line control set its speed and framing; DTR and RTS
// drive its modem lines, and DCD, DSR and CTS are read from it. A device without modem lines
// (a pseudo-terminal) has none to report. A setting or a restore that the host refuses is told
// through the failure notice.
#pragma once

#include <termios.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "machine/host/fault_restore.h"
#include "machine/host/line_endpoint.h"

namespace kelvor {

class SerialDevice final : public LineEndpoint {
 public:
  // Opens and takes `path`, or returns null with the reason in `error`: no such device, no
  // permission, not a terminal, or in use by another program.
  static std::unique_ptr<SerialDevice> Open(const std::string& path, std::string& error);
  // Standard input and output when they are one terminal: the serial port a terminal program or
  // a getty hands over. Taken as an opened device is (raw for the run, its speed the UART's,
  // given back exactly at release), but neither locked nor closed: the caller holds it, and may
  // hold a lock on it that an unlock of ours would drop. Null when they are not one terminal.
  static std::unique_ptr<SerialDevice> Adopt(int input_fd, int output_fd);
  ~SerialDevice() override;
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;

  // The divisor latch (115200 / rate) that stands for the speed the device was set to when it
  // was opened: 0 when it had none (B0), 1 for speeds of 115200 and above.
  uint16_t StartDivisor() const { return start_divisor_; }
  // DTR (bit 0) and RTS (bit 1) as the device had them when it was opened, as MCR bits.
  uint8_t StartModemControl() const { return start_modem_control_; }

  int InputFd() const override { return fd_; }
  int OutputFd() const override { return output_fd_; }
  // A real port leaves bytes at its speed; a pseudo-terminal has no line to pace them.
  bool Paced() const override { return paced_; }
  void Configure(const LineSettings& settings) override;
  void Settle() override;
  void SetModemOutputs(bool dtr, bool rts) override;
  std::optional<ModemInputs> ReadModemInputs() override;
  void Release(bool promptly) override;

 private:
  SerialDevice(int fd, const termios& original);

  int fd_;
  int output_fd_;
  bool paced_ = true;
  // Adopted descriptors: their file status flags as found, put back at release, and not closed.
  bool adopted_ = false;
  int input_flags_ = -1;
  int output_flags_ = -1;
  termios original_;
  termios applied_;
  std::optional<LineSettings> wanted_;
  bool has_modem_lines_;
  // A failure of either is told once, not at every change.
  bool settings_failed_ = false;
  bool modem_lines_failed_ = false;
  uint16_t start_divisor_ = 0;
  uint8_t start_modem_control_ = 0;
  // What a fault puts back: the device's settings (and an adopted input's flags), an adopted
  // output's flags.
  FaultRestore fault_input_;
  FaultRestore fault_output_;
};

// The termios speed constant nearest to `rate` bit/s, and the rate a speed constant stands for
// (0 for B0 or an unknown constant).
speed_t NearestSpeed(uint32_t rate);
uint32_t SpeedRate(speed_t speed);
// The termios flags of the framing in a line control register value: data bits, stop bits,
// parity.
tcflag_t FramingFlags(const LineSettings& settings);

}  // namespace kelvor
