// The machine the real program runs on: the emulated PC on real time, its COM ports wired to the
// host lines that KELVOR_COM1 to KELVOR_COM4 name, the console, the key wait and the termination
// signals. It is built before the Program and outlives it; its destruction puts every device and
// descriptor back as it found them, however the run ended.
//
// Per COM port: a serial device gets a UART whose divisor latch holds the device's current speed
// and whose MCR holds its DTR and RTS, so that the program finds the port as a PC's BIOS would
// leave it; every other link gets a divisor latch of 0 (no rate set). A device that does not
// exist or cannot be opened leaves the position without a UART. The BIOS data area lists each
// COM port at its own position, so "/P2" always means KELVOR_COM2.
//
// The console goes to standard output, or to standard error when a line is the standard streams.
// Console output that would land on a line is dropped: nothing but the protocol goes to a line.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "machine/host/host_console.h"
#include "machine/host/host_line.h"
#include "machine/host/host_time.h"
#include "machine/host/line_choice.h"
#include "machine/host/termination_signals.h"
#include "machine/pc/pc.h"

namespace kelvor {

struct HostEnvironment {
  // The value of an environment variable, or null when it is unset.
  std::function<const char*(const char*)> Variable;
  // What an unset KELVOR_COMn stands for: this prefix followed by n - 1.
  std::string DevicePrefix = "/dev/ttyS";
  int InputFd = 0;
  int OutputFd = 1;
  int ErrorFd = 2;
  int ConnectTimeoutMilliseconds = 30'000;

  // The process's own environment and standard streams.
  static HostEnvironment OfProcess();
};

class HostPlatform {
 public:
  // Opens the lines; a `listen:` line waits here for its caller. A termination signal meanwhile
  // throws TerminationSignal, with everything opened so far put back.
  explicit HostPlatform(HostEnvironment environment);
  ~HostPlatform();
  HostPlatform(const HostPlatform&) = delete;
  HostPlatform& operator=(const HostPlatform&) = delete;

  Pc& Machine() { return *pc_; }
  Console& GetConsole() { return *console_; }
  // The help screen's key wait: at a terminal that is not a line, one key; otherwise none.
  void WaitForKey();

  // Each COM port's (1 to 4) line (null: nothing attached or no UART).
  HostLine* LineOf(int com) { return lines_[com - 1].get(); }
  // For each COM port, whether its line leaves bytes at the UART's rate (a serial device) rather
  // than at once (TCP, the standard streams, nothing attached).
  std::array<bool, kComPositions> PacedLines() const;
  // The console writes nowhere because its descriptor is a line.
  bool ConsoleDropped() const { return console_dropped_; }
  // Standard error is a line's descriptor: diagnostics must not go there.
  bool ErrorStreamIsLine() const { return IsLine(environment_.ErrorFd); }

 private:
  struct Position {
    bool Installed = false;
    uint16_t Divisor = 0;
    uint8_t ModemControl = 0;
  };

  Position OpenLine(int com);
  // What KELVOR_COMn asks for COM `com` (`defaulted`: it is unset or empty), or nothing when its
  // value does not parse (said as a notice).
  std::optional<LineChoice> ChooseLine(int com, bool& defaulted);
  // Each kind of line, set up for `position`; false when the position has no UART after all.
  bool OpenDeviceLine(const std::string& port, const LineChoice& choice, bool defaulted,
                      Position& position, std::unique_ptr<HostLine>& line);
  std::unique_ptr<HostLine> OpenSocketLine(const std::string& port, const LineChoice& choice);
  bool OpenStdioLine(const std::string& port, const LineChoice& choice, Position& position,
                     std::unique_ptr<HostLine>& line);
  // True when `fd` is the same file as a line's descriptor.
  bool IsLine(int fd) const;
  void Notice(std::string_view text);

  HostEnvironment environment_;
  TerminationSignals signals_;
  HostTime time_;
  std::array<std::unique_ptr<HostLine>, kComPositions> lines_;
  bool stdio_used_ = false;
  std::unique_ptr<Pc> pc_;
  std::unique_ptr<Console> console_;
  HostConsole* host_console_ = nullptr;  // console_ when it writes somewhere
  bool console_dropped_ = false;
};

}  // namespace kelvor
