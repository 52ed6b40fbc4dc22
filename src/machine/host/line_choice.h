// What a COM port is wired to on the host, as the user names it in KELVOR_COM1 to KELVOR_COM4.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvor {

enum class LineKind : uint8_t {
  // A serial device: a USB adapter, a built-in port, a pseudo-terminal.
  SerialDevice,
  // A TCP connection made at start-up.
  Tcp,
  // A TCP connection taken at start-up from the first caller.
  Listen,
  // Standard input and output, as a BBS or terminal program hands them to an external protocol.
  Stdio,
  // A UART with nothing attached.
  None,
};

// How long a listen: line waits for a caller unless told: about as long as a silent peer would
// hold a run, so that nobody calling ends the run as nobody answering does.
inline constexpr int kDefaultListenWaitSeconds = 60;

struct LineChoice {
  LineKind Kind = LineKind::None;
  // The device path (SerialDevice).
  std::string Path;
  // The host to connect to (Tcp), or the address to listen on (Listen; empty: every address).
  std::string Host;
  // Tcp: 1 to 65535. Listen: 0 lets the host choose a free port, which is then reported.
  uint16_t Port = 0;
  // The link speaks telnet (Tcp, Listen, Stdio).
  bool Telnet = false;
  // Listen: how long to wait for a caller before the run goes on without one (no carrier);
  // 0 waits for ever.
  int WaitSeconds = kDefaultListenWaitSeconds;

  friend bool operator==(const LineChoice&, const LineChoice&) = default;
};

// The device a COM port uses when its variable is unset or empty: /dev/ttyS0 for COM1 and so on.
LineChoice DefaultLineChoice(int com, std::string_view device_prefix = "/dev/ttyS");

// Reads one variable's value: "none", "stdio", "tcp:HOST:PORT", "listen:PORT",
// "listen:HOST:PORT" (an IPv6 host in brackets), each of the last three optionally followed by
// ",telnet", and a listen: line by ",wait=SECONDS" (in either order); any other value is a device
// path. Keywords match in either case. Returns nothing and
// says why in `error` for a value that names a link but does not hold together.
std::optional<LineChoice> ParseLineChoice(std::string_view value, std::string& error);

// The value as the user would write it, for messages.
std::string DescribeLineChoice(const LineChoice& choice);

}  // namespace kelvor
