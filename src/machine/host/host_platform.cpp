#include "machine/host/host_platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "machine/host/host_console.h"
#include "machine/host/host_key_wait.h"
#include "machine/host/serial_device.h"
#include "machine/host/stdio_endpoint.h"
#include "machine/host/tcp_link.h"
#include "machine/pc/uart_8250.h"

namespace kelvor {

namespace {

// Eight data bits, no parity, one stop bit.
constexpr uint8_t kLineControl8N1 = 0x03;
// How far ahead of the host's clock the hardware's events are served at once.
constexpr uint64_t kGatherEventsNanoseconds = 1'000'000;

class DroppedConsole final : public Console {
 public:
  explicit DroppedConsole(int reason_fd) : reason_fd_(reason_fd) {}
  void Write(std::string_view) override {}
  void Reason(std::string_view text) override { WriteReasonLine(reason_fd_, text); }

 private:
  int reason_fd_;
};

std::string SignalName(int number) {
  switch (number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(number);
  }
}

bool SameFile(int a, int b) {
  struct stat first;
  struct stat second;
  if (a < 0 || b < 0 || ::fstat(a, &first) != 0 || ::fstat(b, &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

HostEnvironment HostEnvironment::OfProcess() {
  HostEnvironment environment;
  environment.Variable = [](const char* name) -> const char* { return std::getenv(name); };
  return environment;
}

HostPlatform::HostPlatform(HostEnvironment environment)
    : environment_(std::move(environment)), time_(signals_) {
  std::array<Position, kComPositions> positions;
  try {
    for (int com = 1; com <= kComPositions; ++com) positions[com - 1] = OpenLine(com);
  } catch (const TerminationSignal& signal) {
    // Ended while a line waited for its caller: there is no console yet, only the reason.
    Notice("ended by " + SignalName(signal.Number()));
    throw;
  }

  PcOptions options;
  std::array<uint16_t, kComPositions> bios{};
  for (int i = 0; i < kComPositions; ++i) {
    options.UartInstalled[i] = positions[i].Installed;
    bios[i] = positions[i].Installed ? kComBasePorts[i] : 0;
  }
  options.BiosComPorts = bios;
  // A character at 115200 bit/s takes 87 us: a millisecond serves a dozen of them per wake-up,
  // and the bytes leave at most a millisecond before their time.
  options.GatherEventsNanoseconds = kGatherEventsNanoseconds;
  pc_ = std::make_unique<Pc>(time_, options);
  for (int i = 0; i < kComPositions; ++i) {
    if (!positions[i].Installed) continue;
    // As the BIOS or the last program left the UART: its rate, 8N1, the modem lines as found.
    const uint16_t base = kComBasePorts[i];
    const auto at = [base](uint8_t offset) { return static_cast<uint16_t>(base + offset); };
    pc_->OutPort(at(kUartLcr), kLcrDlab | kLineControl8N1);
    pc_->OutPort(at(kUartData), static_cast<uint8_t>(positions[i].Divisor & 0xFF));  // DLL
    pc_->OutPort(at(kUartIer), static_cast<uint8_t>(positions[i].Divisor >> 8));     // DLM
    pc_->OutPort(at(kUartLcr), kLineControl8N1);
    pc_->OutPort(at(kUartMcr), positions[i].ModemControl);
    if (lines_[i]) {
      lines_[i]->SetNotice(
          [this, i](const std::string& reason) { Notice("COM" + std::to_string(i + 1) + ": " + reason); });
      pc_->AttachLine(i + 1, lines_[i].get());
      time_.AddLine(*lines_[i]);
    }
  }

  const int console_fd = stdio_used_ ? environment_.ErrorFd : environment_.OutputFd;
  console_dropped_ = IsLine(console_fd);
  // Reasons go to standard error unless it is a line (a terminal program's port on all three).
  const int reason_fd = IsLine(environment_.ErrorFd) ? -1 : environment_.ErrorFd;
  if (console_dropped_) {
    console_ = std::make_unique<DroppedConsole>(reason_fd);
  } else {
    host_console_ = new HostConsole(console_fd, reason_fd);
    console_.reset(host_console_);
  }
}

HostPlatform::~HostPlatform() {
  if (signals_.Ending()) {
    if (host_console_ != nullptr) host_console_->EndLine();
    Notice("ended by " + SignalName(signals_.EndingNumber()));
  }
  if (host_console_ != nullptr) host_console_->NoteDroppedText();
  for (std::unique_ptr<HostLine>& line : lines_) {
    if (line) line->Close(signals_.Ending());
  }
}

std::array<bool, kComPositions> HostPlatform::PacedLines() const {
  std::array<bool, kComPositions> paced{};
  for (int i = 0; i < kComPositions; ++i) {
    const LineEndpoint* endpoint = lines_[i] ? lines_[i]->Endpoint() : nullptr;
    paced[i] = endpoint != nullptr && endpoint->Paced();
  }
  return paced;
}

HostPlatform::Position HostPlatform::OpenLine(int com) {
  const std::string port = "COM" + std::to_string(com);
  std::unique_ptr<HostLine>& line = lines_[com - 1];
  Position position;
  bool defaulted = false;
  const std::optional<LineChoice> chosen = ChooseLine(com, defaulted);
  if (!chosen) return position;
  const LineChoice& choice = *chosen;
  bool installed = true;
  switch (choice.Kind) {
    case LineKind::SerialDevice:
      installed = OpenDeviceLine(port, choice, defaulted, position, line);
      break;
    case LineKind::Tcp:
    case LineKind::Listen:
      line = OpenSocketLine(port, choice);
      break;
    case LineKind::Stdio:
      installed = OpenStdioLine(port, choice, position, line);
      break;
    case LineKind::None:
      break;
  }
  position.Installed = installed;
  return position;
}

std::optional<LineChoice> HostPlatform::ChooseLine(int com, bool& defaulted) {
  const std::string name = "KELVOR_COM" + std::to_string(com);
  const char* value = environment_.Variable ? environment_.Variable(name.c_str()) : nullptr;
  defaulted = value == nullptr || *value == '\0';
  if (defaulted) return DefaultLineChoice(com, environment_.DevicePrefix);
  std::string error;
  std::optional<LineChoice> parsed = ParseLineChoice(value, error);
  if (!parsed) {
    Notice(name + "=" + value + ": " + error + "; COM" + std::to_string(com) + " has no UART");
  }
  return parsed;
}

bool HostPlatform::OpenDeviceLine(const std::string& port, const LineChoice& choice,
                                  bool defaulted, Position& position,
                                  std::unique_ptr<HostLine>& line) {
  std::string error;
  std::unique_ptr<SerialDevice> device = SerialDevice::Open(choice.Path, error);
  if (!device) {
    // A PC without that COM port. The usual machine lacks most of /dev/ttyS0 to ttyS3, which is
    // worth no message; a device the user named is.
    if (!defaulted) Notice(port + ": " + choice.Path + ": " + error + "; " + port + " has no UART");
    return false;
  }
  position.Divisor = device->StartDivisor();
  position.ModemControl = device->StartModemControl();
  line = std::make_unique<HostLine>(std::move(device), false);
  return true;
}

std::unique_ptr<HostLine> HostPlatform::OpenSocketLine(const std::string& port,
                                                       const LineChoice& choice) {
  std::string error;
  std::unique_ptr<SocketEndpoint> socket;
  if (choice.Kind == LineKind::Tcp) {
    socket = ConnectTcp(choice.Host, choice.Port, environment_.ConnectTimeoutMilliseconds,
                        signals_, error);
    if (!socket) {
      Notice(port + ": cannot connect to " + DescribeLineChoice(choice) + ": " + error +
             "; no carrier");
    }
  } else {
    const auto listening = [&](uint16_t bound) {
      Notice(port + ": waiting for a connection on " +
             (choice.Host.empty() ? std::string("every address") : choice.Host) + " port " +
             std::to_string(bound));
    };
    const int wait_ms = choice.WaitSeconds == 0 ? -1 : choice.WaitSeconds * 1000;
    socket = AcceptTcp(choice.Host, choice.Port, listening, wait_ms, signals_, error);
    if (!socket) {
      Notice(port + ": cannot listen on " + DescribeLineChoice(choice) + ": " + error +
             "; no carrier");
    }
  }
  // Without a connection the line is there with its carrier down.
  return std::make_unique<HostLine>(std::move(socket), choice.Telnet);
}

bool HostPlatform::OpenStdioLine(const std::string& port, const LineChoice& choice,
                                 Position& position, std::unique_ptr<HostLine>& line) {
  if (stdio_used_) {
    Notice(port + ": the standard streams are another port's line already; " + port +
           " has no UART");
    return false;
  }
  stdio_used_ = true;
  // A terminal on both streams is a serial port handed over (by picocom, minicom, a getty): run
  // as a device line, raw and at its own speed, so that XON/XOFF, CR or LF translation and echo
  // cannot touch the protocol's bytes.
  if (std::unique_ptr<SerialDevice> device =
          SerialDevice::Adopt(environment_.InputFd, environment_.OutputFd)) {
    position.Divisor = device->StartDivisor();
    position.ModemControl = device->StartModemControl();
    line = std::make_unique<HostLine>(std::move(device), choice.Telnet);
    return true;
  }
  auto endpoint = std::make_unique<StdioEndpoint>(environment_.InputFd, environment_.OutputFd);
  if (!endpoint->Failure().empty()) {
    Notice(port + ": " + endpoint->Failure() + "; no carrier");
    endpoint.reset();
  }
  line = std::make_unique<HostLine>(std::move(endpoint), choice.Telnet);
  return true;
}

bool HostPlatform::IsLine(int fd) const {
  for (const std::unique_ptr<HostLine>& line : lines_) {
    if (!line || line->Endpoint() == nullptr) continue;
    if (SameFile(fd, line->Endpoint()->InputFd()) || SameFile(fd, line->Endpoint()->OutputFd())) {
      return true;
    }
  }
  return false;
}

void HostPlatform::Notice(std::string_view text) {
  if (IsLine(environment_.ErrorFd)) return;
  WriteReasonLine(environment_.ErrorFd, text);
}

void HostPlatform::WaitForKey() {
  if (!stdio_used_ && !IsLine(environment_.InputFd)) WaitForHostKey(environment_.InputFd);
  time_.CheckSignals();
}

}  // namespace kelvor
