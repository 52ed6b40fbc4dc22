// The host platform as KELVOR_COM1 to KELVOR_COM4 build it: which COM ports have a UART, what the
// BIOS lists, what each divisor latch starts at, which lines have carrier, where the console and
// the notices go.
#include "machine/host/host_platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "support/temporary_directory.h"

namespace kelvor {
namespace {

constexpr uint16_t kBases[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};

// A descriptor pair whose far end the test reads: a pipe for standard error.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
  ~Pipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  std::string Drain() {
    std::string text(8192, '\0');
    const ssize_t n = ::read(fds[0], text.data(), text.size());
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
  }
  int fds[2];
};

// A TCP port on the loopback that takes connections, and one that refuses them.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  uint16_t Port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
};

uint16_t RefusingPort() {
  Listener gone;
  return gone.Port();  // closed again when this returns
}

class PseudoTerminal {
 public:
  explicit PseudoTerminal(speed_t speed) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::grantpt(master_);
    ::unlockpt(master_);
    path_ = ::ptsname(master_);
    keeper_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios settings;
    ::tcgetattr(keeper_, &settings);
    ::cfsetispeed(&settings, speed);
    ::cfsetospeed(&settings, speed);
    ::tcsetattr(keeper_, TCSANOW, &settings);
  }
  ~PseudoTerminal() {
    ::close(keeper_);
    ::close(master_);
  }
  const std::string& Path() const { return path_; }
  int Master() const { return master_; }
  int Slave() const { return keeper_; }

 private:
  int master_;
  int keeper_;
  std::string path_;
};

struct Port {
  bool Uart;
  uint16_t Bios;
  uint16_t Divisor;
  bool Carrier;
};

Port Inspect(Pc& pc, int com) {
  const uint16_t base = kBases[com - 1];
  Port port{};
  port.Uart = (pc.InPort(static_cast<uint16_t>(base + 2)) & 0xF8) == 0;
  port.Bios = pc.ReadBiosWord(static_cast<uint16_t>(0x400 + 2 * (com - 1)));
  if (!port.Uart) return port;
  const uint8_t lcr = pc.InPort(static_cast<uint16_t>(base + 3));
  pc.OutPort(static_cast<uint16_t>(base + 3), static_cast<uint8_t>(lcr | 0x80));
  port.Divisor =
      static_cast<uint16_t>(pc.InPort(base) | pc.InPort(static_cast<uint16_t>(base + 1)) << 8);
  pc.OutPort(static_cast<uint16_t>(base + 3), lcr);
  port.Carrier = (pc.InPort(static_cast<uint16_t>(base + 6)) & 0x80) != 0;
  return port;
}

HostEnvironment Environment(const std::map<std::string, std::string>& variables,
                            const test::TemporaryDirectory& directory, int error_fd) {
  HostEnvironment environment;
  environment.Variable = [variables](const char* name) -> const char* {
    const auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  };
  environment.DevicePrefix = (directory.Path() / "ttyS").string();
  environment.ErrorFd = error_fd;
  environment.ConnectTimeoutMilliseconds = 5000;
  return environment;
}

TEST(HostPlatformTest, EachComPortIsWiredAsItsVariableSays) {
  std::signal(SIGPIPE, SIG_IGN);
  test::TemporaryDirectory directory;
  Listener listener;
  PseudoTerminal pty(B9600);
  const std::string refused = "tcp:127.0.0.1:" + std::to_string(RefusingPort());
  const struct {
    const char* Name;
    std::map<std::string, std::string> Variables;
    Port Expected[4];
    // What the machine says of a missing or failed line (the program's reason carries it), when
    // the case is about one; the host itself writes nothing to standard error.
    const char* Trouble;
  } cases[] = {
      {"all unset, no such devices",
       {},
       {{false, 0, 0, false}, {false, 0, 0, false}, {false, 0, 0, false}, {false, 0, 0, false}},
       nullptr},
      {"none and a device",
       {{"KELVOR_COM1", "none"}, {"KELVOR_COM3", pty.Path()}},
       {{true, 0x3F8, 0, false},
        {false, 0, 0, false},
        {true, 0x3E8, 12, true},
        {false, 0, 0, false}},
       nullptr},
      {"TCP, up and refused",
       {{"KELVOR_COM2", "tcp:127.0.0.1:" + std::to_string(listener.Port())},
        {"KELVOR_COM4", refused}},
       {{false, 0, 0, false},
        {true, 0x2F8, 0, true},
        {false, 0, 0, false},
        {true, 0x2E8, 0, false}},
       "cannot connect to tcp:127.0.0.1:"},
      {"a value that names nothing",
       {{"KELVOR_COM1", "tcp:nowhere"}, {"KELVOR_COM2", ""}},
       {{false, 0, 0, false}, {false, 0, 0, false}, {false, 0, 0, false}, {false, 0, 0, false}},
       "KELVOR_COM1=tcp:nowhere: expected tcp:HOST:PORT"},
      {"a device that is there but is no line: no UART, and not in the BIOS list",
       {{"KELVOR_COM1", "/dev/null"}},
       {{false, 0, 0, false}, {false, 0, 0, false}, {false, 0, 0, false}, {false, 0, 0, false}},
       "/dev/null: not a serial device"},
      {"a named device that is not there",
       {{"KELVOR_COM2", (directory.Path() / "ttyUSB7").string()}},
       {{false, 0, 0, false}, {false, 0, 0, false}, {false, 0, 0, false}, {false, 0, 0, false}},
       "ttyUSB7"},
  };
  for (const auto& c : cases) {
    Pipe error;
    HostPlatform platform(Environment(c.Variables, directory, error.fds[1]));
    for (int com = 1; com <= 4; ++com) {
      // Raise DTR and RTS as a session does, then look.
      if (Inspect(platform.Machine(), com).Uart) {
        platform.Machine().OutPort(static_cast<uint16_t>(kBases[com - 1] + 4), 0x03);
      }
      const Port got = Inspect(platform.Machine(), com);
      const Port& want = c.Expected[com - 1];
      EXPECT_EQ(got.Uart, want.Uart) << c.Name << ", COM" << com;
      EXPECT_EQ(got.Bios, want.Bios) << c.Name << ", COM" << com;
      EXPECT_EQ(got.Divisor, want.Divisor) << c.Name << ", COM" << com;
      EXPECT_EQ(got.Carrier, want.Carrier) << c.Name << ", COM" << com;
    }
    std::string troubles;
    for (int com = 1; com <= 4; ++com) troubles += platform.Machine().LineTrouble(com) + "\n";
    if (c.Trouble != nullptr) {
      EXPECT_NE(troubles.find(c.Trouble), std::string::npos) << c.Name << ": " << troubles;
    }
    EXPECT_EQ(error.Drain(), "") << c.Name;
  }
}

TEST(HostPlatformTest, TheConsoleGoesToStandardErrorWhenTheLineIsTheStandardStreams) {
  test::TemporaryDirectory directory;
  Pipe input;
  Pipe output;
  Pipe error;
  HostEnvironment environment = Environment({{"KELVOR_COM1", "stdio"}}, directory, error.fds[1]);
  environment.InputFd = input.fds[0];
  environment.OutputFd = output.fds[1];
  HostPlatform platform(environment);
  EXPECT_FALSE(platform.ConsoleDropped());
  platform.GetConsole().WriteLine("Transfer Complete.");
  EXPECT_EQ(error.Drain(), "Transfer Complete.\r\n");
  EXPECT_EQ(output.Drain(), "") << "the line carries nothing but the protocol";
}

TEST(HostPlatformTest, ConsoleOutputThatWouldLandOnTheLineIsDropped) {
  test::TemporaryDirectory directory;
  int link[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link), 0);
  {
    // Standard input, output and error all the caller's connection, as a BBS may leave them.
    HostEnvironment environment = Environment({{"KELVOR_COM1", "stdio"}}, directory, link[0]);
    environment.InputFd = link[0];
    environment.OutputFd = link[0];
    HostPlatform platform(environment);
    EXPECT_TRUE(platform.ConsoleDropped());
    platform.GetConsole().WriteLine("Kelvor Send Session Beginning.");
  }
  char byte;
  EXPECT_EQ(::recv(link[1], &byte, 1, MSG_DONTWAIT), -1) << "console text reached the line";
  ::close(link[0]);
  ::close(link[1]);
}

TEST(HostPlatformTest, TheHelpScreensKeyWaitNeverReadsTheLine) {
  test::TemporaryDirectory directory;
  PseudoTerminal terminal(B9600);
  ASSERT_EQ(::write(terminal.Master(), "G\n", 2), 2);
  Pipe error;
  HostEnvironment environment = Environment({{"KELVOR_COM1", "stdio"}}, directory, error.fds[1]);
  environment.InputFd = terminal.Slave();
  environment.OutputFd = terminal.Slave();
  HostPlatform platform(environment);
  platform.WaitForKey();
  // The byte that came on the line is still the line's once the program reaches its port.
  Inspect(platform.Machine(), 1);
  HostLine* line = platform.LineOf(1);
  ASSERT_NE(line, nullptr);
  line->SetModemOutputs(true, true, 0);
  line->ReadAvailable();
  const std::optional<LineByte> byte = line->Receive(0);
  ASSERT_TRUE(byte.has_value());
  EXPECT_EQ(byte->Value, 'G');
}

// Only the port the run reaches is opened, whichever it is: a listen: line on COM1 waits for
// nobody while the program uses another port, a device is opened and a connection made only when
// their port is reached, and looking a port up in the BIOS list reaches it as its registers do.
TEST(HostPlatformTest, OnlyThePortTheProgramReachesIsOpened) {
  std::signal(SIGPIPE, SIG_IGN);
  test::TemporaryDirectory directory;
  Listener listener;
  PseudoTerminal pty(B9600);
  for (int reached = 1; reached <= 4; ++reached) {
    SCOPED_TRACE("COM" + std::to_string(reached) + " reached");
    Pipe error;
    // A second's wait, so that a listen opened by mistake costs a second, not the test.
    HostPlatform platform(Environment({{"KELVOR_COM1", "listen:127.0.0.1:0,wait=1"},
                                       {"KELVOR_COM2", pty.Path()},
                                       {"KELVOR_COM3", "tcp:127.0.0.1:" +
                                                           std::to_string(listener.Port())},
                                       {"KELVOR_COM4", "none"}},
                                      directory, error.fds[1]));
    for (int com = 1; com <= 4; ++com) {
      EXPECT_EQ(platform.LineOf(com), nullptr) << "COM" << com << " opened before it was reached";
    }
    // Looking the port up in the BIOS list, as the program does first, reaches it: the list then
    // holds it, its line opened.
    EXPECT_EQ(platform.Machine().ReadBiosWord(static_cast<uint16_t>(0x400 + 2 * (reached - 1))),
              kBases[reached - 1]);
    if (reached != 4) {
      EXPECT_NE(platform.LineOf(reached), nullptr) << "the lookup opened nothing";
    }
    const Port port = Inspect(platform.Machine(), reached);
    EXPECT_TRUE(port.Uart);
    for (int com = 1; com <= 4; ++com) {
      if (com != reached) {
        EXPECT_EQ(platform.LineOf(com), nullptr) << "COM" << com << " was opened";
      }
    }
    const std::string notices = error.Drain();
    EXPECT_EQ(notices.find("waiting for a connection") != std::string::npos, reached == 1)
        << notices;
    switch (reached) {
      case 1:
        EXPECT_NE(platform.LineOf(1), nullptr);
        EXPECT_FALSE(port.Carrier) << "nobody called";
        break;
      case 2:
        EXPECT_EQ(port.Divisor, 12) << "the device's own speed, as the BIOS left it";
        EXPECT_NE(platform.LineOf(2), nullptr);
        break;
      case 3:
        EXPECT_TRUE(port.Carrier) << "reaching COM3 connects it";
        break;
      default:
        EXPECT_FALSE(port.Carrier);
        break;
    }
  }
}

// With no line chosen, a default device that is the system console is not used: a transfer
// there would write the protocol into the machine's console. Named, it is used.
TEST(HostPlatformTest, OnlyARealSerialDeviceIsPacedNeverAPseudoTerminal) {
  // A pseudo-terminal's bytes arrive whole whatever speed it is set to: named as a device, through
  // a link, or handed over as a terminal on both standard streams (its slave, or its master as a
  // program that drives it hands it on), it is run as a line without a pace, as TCP is. A real
  // serial port is paced (the machine's first one, where it has one: a test cannot make one).
  test::TemporaryDirectory directory;
  PseudoTerminal pty(B9600);
  const std::filesystem::path link = directory.Path() / "ttyV0 ß";
  std::filesystem::create_symlink(pty.Path(), link);
  const struct {
    const char* Name;
    std::string Line;
    int Fd;  // standard input and output, when not the process's own
    bool Paced;
  } cases[] = {
      {"a pseudo-terminal's slave named", pty.Path(), -1, false},
      {"a pseudo-terminal's slave through a link", link.string(), -1, false},
      {"a pseudo-terminal's slave on the standard streams", "stdio", pty.Slave(), false},
      {"a pseudo-terminal's master on the standard streams", "stdio", pty.Master(), false},
      {"TCP", "tcp:127.0.0.1:1", -1, false},
  };
  for (const auto& c : cases) {
    Pipe error;
    HostEnvironment environment =
        Environment({{"KELVOR_COM2", c.Line}}, directory, error.fds[1]);
    if (c.Fd >= 0) environment.InputFd = environment.OutputFd = c.Fd;
    HostPlatform platform(environment);
    const std::array<bool, kComPositions> paced = platform.PacedLines();
    EXPECT_EQ(paced[1], c.Paced) << c.Name;
  }
  // The first serial port, as the kernel numbers it (major 4), where the machine has one.
  struct stat status;
  if (::stat("/dev/ttyS0", &status) == 0 && S_ISCHR(status.st_mode)) {
    Pipe error;
    HostPlatform platform(Environment({{"KELVOR_COM2", "/dev/ttyS0"}}, directory, error.fds[1]));
    EXPECT_TRUE(platform.PacedLines()[1]);
  }
}

TEST(HostPlatformTest, TheSystemConsoleIsUsedOnlyWhenNamed) {
  test::TemporaryDirectory directory;
  PseudoTerminal pty(B9600);
  // The default devices are links in the test directory; ttyS0 stands for the console.
  std::filesystem::create_symlink(pty.Path(), directory.Path() / "ttyS0");
  std::filesystem::create_symlink(pty.Path(), directory.Path() / "ttyS1");
  const std::filesystem::path list = directory.Path() / "active";
  {
    std::ofstream file(list);
    file << "tty0 " << std::filesystem::path(pty.Path()).filename().string() << "\n";
  }
  for (const bool named : {false, true}) {
    Pipe error;
    HostEnvironment environment =
        Environment(named ? std::map<std::string, std::string>{{"KELVOR_COM1", pty.Path()}}
                          : std::map<std::string, std::string>{},
                    directory, error.fds[1]);
    environment.ConsoleListPath = list.string();
    HostPlatform platform(environment);
    EXPECT_EQ(Inspect(platform.Machine(), 1).Uart, named) << "named " << named;
    if (!named) {
      EXPECT_NE(platform.Machine().LineTrouble(1).find("is the system console"), std::string::npos)
          << platform.Machine().LineTrouble(1);
    }
  }
}

}  // namespace
}  // namespace kelvor
