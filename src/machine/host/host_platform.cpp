#include "machine/host/host_platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/trace_events.h"
#include "machine/host/host_console.h"
#include "machine/host/host_key_wait.h"
#include "machine/host/pseudo_terminal.h"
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

// Reasons given while the run ends on a signal (what a receive leaves, say) are held, and said in
// the one line that names the signal.
class SignalAwareConsole final : public Console {
 public:
  SignalAwareConsole(std::unique_ptr<Console> inner, const TerminationSignals& signals,
                     std::vector<std::string>& held)
      : inner_(std::move(inner)), signals_(signals), held_(held) {}
  void Write(std::string_view text) override { inner_->Write(text); }
  void Reason(std::string_view text) override {
    if (signals_.Ending()) {
      held_.emplace_back(text);
    } else {
      inner_->Reason(text);
    }
  }

 private:
  std::unique_ptr<Console> inner_;
  const TerminationSignals& signals_;
  std::vector<std::string>& held_;
};

bool SameFile(int a, int b) {
  struct stat first;
  struct stat second;
  if (a < 0 || b < 0 || ::fstat(a, &first) != 0 || ::fstat(b, &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool SameFileAsPath(int fd, const std::string& path) {
  struct stat first;
  struct stat second;
  if (fd < 0 || ::fstat(fd, &first) != 0 || ::stat(path.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Whether `path` is one of the devices the kernel lists as the system console (`list` holds their
// names, "tty0 ttyS0"): a transfer there would write the protocol into the machine's console.
bool IsSystemConsole(const std::string& path, const std::string& list) {
  std::ifstream file(list);
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  const std::string name = (error ? std::filesystem::path(path) : resolved).filename().string();
  std::string listed;
  while (file >> listed) {
    if (listed == name) return true;
  }
  return false;
}

}  // namespace

HostEnvironment HostEnvironment::OfProcess() {
  HostEnvironment environment;
  environment.Variable = [](const char* name) -> const char* { return std::getenv(name); };
  return environment;
}

HostPlatform::HostPlatform(HostEnvironment environment)
    : environment_(std::move(environment)),
      signals_(environment_.IgnoredAtStart),
      time_(signals_) {
  std::array<std::string, kComPositions> troubles;
  PcOptions options;
  std::array<uint16_t, kComPositions> bios{};
  for (int i = 0; i < kComPositions; ++i) {
    choices_[i] = ChooseLine(i + 1, troubles[i]);
    options.UartInstalled[i] = choices_[i].has_value();
    bios[i] = choices_[i] ? kComBasePorts[i] : 0;
  }
  options.BiosComPorts = bios;
  // A character at 115200 bit/s takes 87 us: a millisecond serves a dozen of them per wake-up,
  // and the bytes leave at most a millisecond before their time.
  options.GatherEventsNanoseconds = kGatherEventsNanoseconds;
  pc_ = std::make_unique<Pc>(time_, options);
  for (int i = 0; i < kComPositions; ++i) pc_->SetLineTrouble(i + 1, troubles[i]);
  pc_->SetFirstReach([this](int com) { OpenLine(com); });

  const int console_fd = stdio_used_ ? environment_.ErrorFd : environment_.OutputFd;
  console_dropped_ = IsLine(console_fd);
  // Reasons go to standard error unless it is a line (a terminal program's port on all three).
  const int reason_fd = IsLine(environment_.ErrorFd) ? -1 : environment_.ErrorFd;
  std::unique_ptr<Console> console;
  if (console_dropped_) {
    console = std::make_unique<DroppedConsole>(reason_fd);
  } else {
    auto host_console = std::make_unique<HostConsole>(console_fd, reason_fd);
    host_console_ = host_console.get();
    time_.SetConsole(host_console_);
    console = std::move(host_console);
  }
  console_ = std::make_unique<SignalAwareConsole>(std::move(console), signals_, held_reasons_);
  OpenTrace();
}

void HostPlatform::OpenTrace() {
  const char* path = environment_.Variable ? environment_.Variable("KELVOR_TRACE") : nullptr;
  if (path == nullptr || *path == '\0') return;
  int fd = -1;
  std::string shown;
  if (std::string_view(path) == "-") {
    if (IsLine(environment_.ErrorFd)) {
      // Nowhere to put it: standard error carries the protocol. (Nor can this be said there.)
      return;
    }
    fd = ::fcntl(environment_.ErrorFd, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return;
    shown = "on standard error";
  } else {
    std::string failure = "no file of the run's own is opened here";
    fd = environment_.OpenOwnFile ? environment_.OpenOwnFile(path, failure) : -1;
    // A file that is the line itself (a stdio line's output redirected to a file) is the line's.
    if (fd >= 0 && IsLine(fd)) {
      ::close(fd);
      fd = -1;
      failure = "it is a line's file";
    }
    if (fd < 0) {
      Notice(std::string("cannot write the trace to ") + path + ": " + failure +
             "; the run goes on without one");
      return;
    }
    shown = path;
  }
  struct stat status;
  trace_is_file_ = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  trace_ = std::make_unique<HostTrace>(fd, shown);
  pc_->SetTrace([trace = trace_.get()](std::string_view line) { trace->WriteLine(line); });
  // The first line: the wall-clock moment of the trace's zero and the host, so that the traces
  // of two ends, each on its own clock, can be laid on one time axis.
  timespec wall{};
  ::clock_gettime(CLOCK_REALTIME, &wall);
  const uint64_t since_zero = time_.Now() - pc_->BuiltAt();
  const int64_t zero = static_cast<int64_t>(wall.tv_sec) * 1'000'000'000 + wall.tv_nsec -
                       static_cast<int64_t>(since_zero);
  const std::time_t zero_seconds = static_cast<std::time_t>(zero / 1'000'000'000);
  std::tm utc{};
  ::gmtime_r(&zero_seconds, &utc);
  char moment[64];
  std::snprintf(moment, sizeof moment, "%04d-%02d-%02dT%02d:%02d:%02d.%09lldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<long long>(zero % 1'000'000'000));
  char host[256] = "unknown";
  if (::gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "unknown");
  host[sizeof host - 1] = '\0';
  pc_->Trace(TraceLine(TraceEvent::Clock, {moment, host}));
}

std::vector<std::string> HostPlatform::OwnFiles() const {
  // Each by its descriptor, so that it is known by what it is, however a name reaches it.
  const auto by_descriptor = [](int fd) { return "/proc/self/fd/" + std::to_string(fd); };
  const auto is_file = [](int fd) {
    struct stat status;
    return fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  };
  std::vector<std::string> own;
  if (trace_ && trace_is_file_) own.push_back(by_descriptor(trace_->Fd()));
  // A console or standard error redirected to a file (`kelvor /R /M > SESSION.LOG`) is the run's
  // own as well: a caller's file of that name must not replace it.
  if (is_file(environment_.OutputFd)) own.push_back(by_descriptor(environment_.OutputFd));
  if (is_file(environment_.ErrorFd) && !SameFile(environment_.ErrorFd, environment_.OutputFd)) {
    own.push_back(by_descriptor(environment_.ErrorFd));
  }
  return own;
}

HostPlatform::~HostPlatform() {
  if (signals_.Ending()) {
    if (host_console_ != nullptr) host_console_->EndLine();
    std::string reason = "ended by " + SignalName(signals_.EndingNumber());
    for (const std::string& held : held_reasons_) reason += "; " + held;
    Notice(reason);
  }
  if (host_console_ != nullptr) {
    time_.SetConsole(nullptr);
    // A further signal ends the wait: the user wants out now.
    host_console_->Finish(signals_.Fd());
    host_console_->NoteDroppedText();
  }
  if (trace_) {
    pc_->SetTrace(nullptr);
    const std::string loss = trace_->Close();
    if (!loss.empty()) Notice(loss);
  }
  for (std::unique_ptr<HostLine>& line : lines_) {
    if (line) line->Close(signals_.Ending());
  }
}

std::array<bool, kComPositions> HostPlatform::PacedLines() const {
  std::array<bool, kComPositions> paced{};
  for (int i = 0; i < kComPositions; ++i) {
    if (!choices_[i]) continue;
    // Decided before any line is open: a serial device, or a terminal handed over on both
    // standard streams, which is run as one; but not a pseudo-terminal, whose bytes arrive whole
    // whatever speed it is set to.
    paced[i] = (choices_[i]->Kind == LineKind::SerialDevice &&
                !IsPseudoTerminalPath(choices_[i]->Path)) ||
               (choices_[i]->Kind == LineKind::Stdio && ::isatty(environment_.InputFd) == 1 &&
                SameFile(environment_.InputFd, environment_.OutputFd) &&
                !IsPseudoTerminal(environment_.InputFd));
  }
  return paced;
}

std::optional<LineChoice> HostPlatform::ChooseLine(int com, std::string& trouble) {
  const std::string name = "KELVOR_COM" + std::to_string(com);
  const char* value = environment_.Variable ? environment_.Variable(name.c_str()) : nullptr;
  std::optional<LineChoice> choice;
  const bool defaulted = value == nullptr || *value == '\0';
  if (defaulted) {
    choice = DefaultLineChoice(com, environment_.DevicePrefix);
  } else {
    std::string error;
    choice = ParseLineChoice(value, error);
    if (!choice) {
      trouble = name + "=" + value + ": " + error;
      return std::nullopt;
    }
  }
  switch (choice->Kind) {
    case LineKind::SerialDevice: {
      // A PC without that COM port: the device is not there.
      struct stat found;
      if (::stat(choice->Path.c_str(), &found) != 0) {
        trouble = choice->Path + ": " + std::strerror(errno);
        return std::nullopt;
      }
      if (defaulted && IsSystemConsole(choice->Path, environment_.ConsoleListPath)) {
        trouble = choice->Path + " is the system console, which is used only when named";
        return std::nullopt;
      }
      break;
    }
    case LineKind::Stdio:
      if (stdio_used_) {
        trouble = "the standard streams are another port's line already";
        return std::nullopt;
      }
      stdio_used_ = true;
      break;
    case LineKind::Tcp:
    case LineKind::Listen:
    case LineKind::None:
      break;
  }
  return choice;
}

void HostPlatform::OpenLine(int com) {
  const int i = com - 1;
  if (!choices_[i] || pc_->Uart(com) == nullptr) return;
  const std::string port = "COM" + std::to_string(com);
  const LineChoice& choice = *choices_[i];
  std::unique_ptr<HostLine>& line = lines_[i];
  Position position;
  std::string trouble;
  bool installed = true;
  switch (choice.Kind) {
    case LineKind::SerialDevice:
      installed = OpenDeviceLine(choice, position, line, trouble);
      break;
    case LineKind::Tcp:
    case LineKind::Listen:
      line = OpenSocketLine(port, choice, trouble);
      break;
    case LineKind::Stdio:
      installed = OpenStdioLine(choice, position, line, trouble);
      break;
    case LineKind::None:
      break;
  }
  if (!trouble.empty()) pc_->SetLineTrouble(com, trouble);
  if (!installed) {
    pc_->RemoveUart(com);
    return;
  }
  // As the BIOS or the last program left the UART: its rate, 8N1, the modem lines as found.
  const uint16_t base = kComBasePorts[i];
  const auto at = [base](uint8_t offset) { return static_cast<uint16_t>(base + offset); };
  pc_->OutPort(at(kUartLcr), kLcrDlab | kLineControl8N1);
  pc_->OutPort(at(kUartData), static_cast<uint8_t>(position.Divisor & 0xFF));  // DLL
  pc_->OutPort(at(kUartIer), static_cast<uint8_t>(position.Divisor >> 8));     // DLM
  pc_->OutPort(at(kUartLcr), kLineControl8N1);
  pc_->OutPort(at(kUartMcr), position.ModemControl);
  if (line) {
    line->SetNotice([this, port](const std::string& reason) { Notice(port + ": " + reason); });
    pc_->AttachLine(com, line.get());
    time_.AddLine(*line);
  }
}

bool HostPlatform::OpenDeviceLine(const LineChoice& choice, Position& position,
                                  std::unique_ptr<HostLine>& line, std::string& trouble) {
  std::string error;
  std::unique_ptr<SerialDevice> device = SerialDevice::Open(choice.Path, error);
  if (!device) {
    trouble = choice.Path + ": " + error;
    return false;
  }
  position.Divisor = device->StartDivisor();
  position.ModemControl = device->StartModemControl();
  line = std::make_unique<HostLine>(std::move(device), false);
  return true;
}

std::unique_ptr<HostLine> HostPlatform::OpenSocketLine(const std::string& port,
                                                       const LineChoice& choice,
                                                       std::string& trouble) {
  std::string error;
  std::unique_ptr<SocketEndpoint> socket;
  if (choice.Kind == LineKind::Tcp) {
    socket = ConnectTcp(choice.Host, choice.Port, environment_.ConnectTimeoutMilliseconds,
                        signals_, error);
    if (!socket) {
      trouble = "cannot connect to " + DescribeLineChoice(choice) + ": " + error +
                "; start the end that listens there first, then run again";
    }
  } else {
    std::optional<uint16_t> listened;
    const auto listening = [&](uint16_t bound) {
      listened = bound;
      // -q leaves it out, unless the host chose the port: then this is the only way to learn it.
      if (environment_.Quiet && choice.Port != 0) return;
      Notice(port + ": waiting for a connection on " +
             (choice.Host.empty() ? std::string("every address") : choice.Host) + " port " +
             std::to_string(bound));
    };
    const int wait_ms = choice.WaitSeconds == 0 ? -1 : choice.WaitSeconds * 1000;
    socket = AcceptTcp(choice.Host, choice.Port, listening, wait_ms, signals_, error);
    if (!socket && listened) {
      // It listened: what failed is the call that never came (or taking it).
      trouble = "listened on " + DescribeLineChoice(choice) +
                (choice.Port == 0 ? " (port " + std::to_string(*listened) + ")" : "") + ": " +
                error + "; call it within the wait, or give a longer one with wait=SECONDS";
    } else if (!socket) {
      trouble = "cannot listen on " + DescribeLineChoice(choice) + ": " + error;
    }
  }
  // Without a connection the line is there with its carrier down.
  return std::make_unique<HostLine>(std::move(socket), choice.Telnet);
}

bool HostPlatform::OpenStdioLine(const LineChoice& choice, Position& position,
                                 std::unique_ptr<HostLine>& line, std::string& trouble) {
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
    trouble = endpoint->Failure();
    endpoint.reset();
  }
  line = std::make_unique<HostLine>(std::move(endpoint), choice.Telnet);
  return true;
}

bool HostPlatform::IsLine(int fd) const {
  for (int i = 0; i < kComPositions; ++i) {
    const std::optional<LineChoice>& choice = choices_[i];
    if (!choice) continue;
    // Decided from the choices, before any line is open, so that nothing the program says before
    // its port is opened goes to the line either.
    if (choice->Kind == LineKind::Stdio &&
        (SameFile(fd, environment_.InputFd) || SameFile(fd, environment_.OutputFd))) {
      return true;
    }
    if (choice->Kind == LineKind::SerialDevice && SameFileAsPath(fd, choice->Path)) return true;
    const LineEndpoint* endpoint = lines_[i] ? lines_[i]->Endpoint() : nullptr;
    if (endpoint != nullptr &&
        (SameFile(fd, endpoint->InputFd()) || SameFile(fd, endpoint->OutputFd()))) {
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
