// The machine the real program runs on: the emulated PC on real time, its COM ports wired to the
// host lines that KELVOR_COM1 to KELVOR_COM4 name, the console, the key wait and the termination
// signals. It is built before the Program and outlives it; its destruction puts every device and
// descriptor back as it found them, however the run ended.
//
// Only the port the run uses is opened: a position's line is opened when the program first
// reaches its UART, so a listen: line on COM1 waits for nobody in a run on COM2. Which positions
// have a UART is decided at the start, without opening anything: a serial device that exists
// (and, where no variable names it, is not the system console), and every other kind of line.
// When the program reaches it, a serial device's UART is set up with the device's current speed
// in its divisor latch and its DTR and RTS in the MCR, so that the program finds the port as a
// PC's BIOS would leave it; every other link gets a divisor latch of 0 (no rate set). A device
// that cannot be opened then takes its UART away. Why a line is missing or down is the machine's
// LineTrouble, which the program's own reason carries: one line on standard error for each
// failure. The BIOS data area lists each COM port at its own position, so "/P2" always means
// KELVOR_COM2.
//
// The console goes to standard output, or to standard error when a line is the standard streams.
// Console output that would land on a line is dropped: nothing but the protocol goes to a line.
#pragma once

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  // Where the kernel lists the devices of the system console; an unnamed default device listed
  // there is not used.
  std::string ConsoleListPath = "/sys/class/tty/console/active";
  // -q: standard error says only why something failed (not where a listen: line waits, unless
  // the host chose its port).
  bool Quiet = false;
  // Opens a host file of the run's own to be written from its start (the trace): a descriptor, or
  // -1 with why not in `failure`. The host program hands it the DOS services' one opening rule;
  // without it no trace file is kept.
  std::function<int(const std::string& path, std::string& failure)> OpenOwnFile;
  // The signals among SIGPIPE and SIGXFSZ that whoever started the program ignored: main ignores
  // both itself, for its own writes, and tells here which of them stay ignored for the run.
  std::vector<int> IgnoredAtStart;

  // The process's own environment and standard streams.
  static HostEnvironment OfProcess();
};

class HostPlatform {
 public:
  // Reads the choices of line and builds the machine; nothing is opened yet. A `listen:` line
  // waits for its caller when the program reaches its port; a termination signal meanwhile
  // throws TerminationSignal from there.
  explicit HostPlatform(HostEnvironment environment);
  ~HostPlatform();
  HostPlatform(const HostPlatform&) = delete;
  HostPlatform& operator=(const HostPlatform&) = delete;

  Pc& Machine() { return *pc_; }
  Console& GetConsole() { return *console_; }
  // The help screen's key wait: at a terminal that is not a line, one key; otherwise none.
  void WaitForKey();

  // Each COM port's (1 to 4) line (null: not reached yet, nothing attached or no UART).
  HostLine* LineOf(int com) { return lines_[com - 1].get(); }
  // For each COM port, whether its line leaves bytes at the UART's rate (a serial device) rather
  // than at once (TCP, the standard streams, a pseudo-terminal, nothing attached).
  std::array<bool, kComPositions> PacedLines() const;
  // The console writes nowhere because its descriptor is a line.
  bool ConsoleDropped() const { return console_dropped_; }
  // The host files of the run's own that the platform writes (the trace, and standard output and
  // error when they are regular files, each as a path that reaches it), for the program to refuse
  // as received names.
  std::vector<std::string> OwnFiles() const;
  // Standard error is a line's descriptor: diagnostics must not go there.
  bool ErrorStreamIsLine() const { return IsLine(environment_.ErrorFd); }

 private:
  // What the UART holds when the program first reaches it.
  struct Position {
    uint16_t Divisor = 0;
    uint8_t ModemControl = 0;
  };

  // What KELVOR_COMn asks for COM `com`, or nothing when the position has no UART (`trouble`
  // says why, when there is more to say than that no device is there).
  std::optional<LineChoice> ChooseLine(int com, std::string& trouble);
  // Opens COM `com`'s line, the first time the program reaches the port.
  void OpenLine(int com);
  // Each kind of line; false when the position has no UART after all (`trouble` says why).
  bool OpenDeviceLine(const LineChoice& choice, Position& position,
                      std::unique_ptr<HostLine>& line, std::string& trouble);
  std::unique_ptr<HostLine> OpenSocketLine(const std::string& port, const LineChoice& choice,
                                           std::string& trouble);
  bool OpenStdioLine(const LineChoice& choice, Position& position,
                     std::unique_ptr<HostLine>& line, std::string& trouble);
  // True when `fd` is the same file as a line's descriptor.
  bool IsLine(int fd) const;
  // A notice: a line on standard error about something the host did not do that does not fail
  // the run (a setting refused, where a listen: line waits). Not a reason, which says why a file
  // or the run failed, and goes through the console.
  void Notice(std::string_view text);

  HostEnvironment environment_;
  TerminationSignals signals_;
  HostTime time_;
  std::array<std::optional<LineChoice>, kComPositions> choices_;
  std::array<std::unique_ptr<HostLine>, kComPositions> lines_;
  bool stdio_used_ = false;
  std::unique_ptr<Pc> pc_;
  // The trace (KELVOR_TRACE), or null.
  std::unique_ptr<HostTrace> trace_;
  // Whether the trace's descriptor is a regular file.
  bool trace_is_file_ = false;
  void OpenTrace();
  // Reasons given once a termination signal is ending the run, said with it.
  std::vector<std::string> held_reasons_;
  std::unique_ptr<Console> console_;
  HostConsole* host_console_ = nullptr;  // beneath console_, when it writes somewhere
  bool console_dropped_ = false;
};

}  // namespace kelvor
