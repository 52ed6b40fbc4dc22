// A serial device, played by a pseudo-terminal: taken raw and locked for the run, set to the
// UART's speed and framing, and given back exactly as it was found.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "machine/host/host_line.h"
#include "machine/host/serial_device.h"

namespace kelvor {
namespace {

// A pseudo-terminal pair; the test holds the master, the code under test opens the slave's path.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master_, 0);
    ::grantpt(master_);
    ::unlockpt(master_);
    path_ = ::ptsname(master_);
    // The slave keeps its settings only while someone has it open.
    keeper_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~PseudoTerminal() {
    if (keeper_ >= 0) ::close(keeper_);
    if (master_ >= 0) ::close(master_);
  }
  const std::string& Path() const { return path_; }
  termios Settings() const {
    termios settings;
    ::tcgetattr(keeper_, &settings);
    return settings;
  }
  void SetSpeed(speed_t speed) {
    termios settings = Settings();
    ::cfsetispeed(&settings, speed);
    ::cfsetospeed(&settings, speed);
    ::tcsetattr(keeper_, TCSANOW, &settings);
  }
  void MasterWrites(const std::string& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void CloseMaster() {
    ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  int keeper_ = -1;
  std::string path_;
};

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         ::cfgetospeed(&a) == ::cfgetospeed(&b);
}

TEST(HostSerialDeviceTest, RunsRawWithoutHangUpAndIsGivenBackAsItWas) {
  PseudoTerminal pty;
  const termios before = pty.Settings();
  ASSERT_NE(before.c_lflag & ICANON, 0u) << "a fresh pseudo-terminal is cooked";
  std::string error;
  std::unique_ptr<SerialDevice> device = SerialDevice::Open(pty.Path(), error);
  ASSERT_TRUE(device) << error;
  const termios during = pty.Settings();
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(during.c_oflag & OPOST, 0u);
  EXPECT_EQ(during.c_cflag & HUPCL, 0u);
  EXPECT_NE(during.c_cflag & CLOCAL, 0u);
  EXPECT_EQ(during.c_iflag & (IXON | ICRNL), 0u);
  device.reset();
  EXPECT_TRUE(SameSettings(pty.Settings(), before));
}

TEST(HostSerialDeviceTest, ASecondProgramCannotTakeTheSameDevice) {
  PseudoTerminal pty;
  std::string error;
  std::unique_ptr<SerialDevice> first = SerialDevice::Open(pty.Path(), error);
  ASSERT_TRUE(first) << error;
  EXPECT_FALSE(SerialDevice::Open(pty.Path(), error));
  EXPECT_EQ(error, "in use by another program");
  first.reset();
  EXPECT_TRUE(SerialDevice::Open(pty.Path(), error)) << "free again once released";
}

TEST(HostSerialDeviceTest, WhatIsNotASerialDeviceIsRefused) {
  std::string error;
  EXPECT_FALSE(SerialDevice::Open("/nonexistent/ttyUSB9", error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(SerialDevice::Open("/dev/null", error));
  EXPECT_EQ(error, "not a serial device");
}

TEST(HostSerialDeviceTest, TheDivisorLatchStartsAtTheDevicesSpeed) {
  const struct {
    speed_t Speed;
    uint16_t Divisor;
  } cases[] = {{B0, 0},     {B110, 1047}, {B300, 384},  {B2400, 48},
               {B9600, 12}, {B38400, 3},  {B115200, 1}, {B230400, 1}};
  for (const auto& c : cases) {
    PseudoTerminal pty;
    pty.SetSpeed(c.Speed);
    std::string error;
    std::unique_ptr<SerialDevice> device = SerialDevice::Open(pty.Path(), error);
    ASSERT_TRUE(device) << error;
    EXPECT_EQ(device->StartDivisor(), c.Divisor) << "speed constant " << c.Speed;
  }
}

TEST(HostSerialDeviceTest, TheUartsDivisorSetsTheSpeedAtTheNextSettle) {
  const struct {
    uint32_t Divisor;
    speed_t Speed;
  } cases[] = {
      {48, B2400}, {1, B115200}, {1047, B110},
      {3, B38400}, {384, B300},  {7, B19200},  // 16457 bit/s: the nearest speed the host has
  };
  for (const auto& c : cases) {
    PseudoTerminal pty;
    pty.SetSpeed(B1200);
    std::string error;
    std::unique_ptr<SerialDevice> device = SerialDevice::Open(pty.Path(), error);
    ASSERT_TRUE(device) << error;
    device->Configure(LineSettings{c.Divisor, 0x03});
    const termios settings = pty.Settings();
    EXPECT_EQ(::cfgetospeed(&settings), B1200) << "not before the next settle";
    device->Settle();
    const termios settled = pty.Settings();
    EXPECT_EQ(::cfgetospeed(&settled), c.Speed) << "divisor " << c.Divisor;
  }
}

// A device that stops taking its settings (its descriptor no longer a terminal, as when an
// adapter is pulled): the line's notice tells that its speed could not be set, once however
// often the UART changes, and that its settings could not be put back at the end.
TEST(HostSerialDeviceTest, SettingsTheHostRefusesAreToldThroughTheLinesNotice) {
  PseudoTerminal pty;
  std::string error;
  std::unique_ptr<SerialDevice> device = SerialDevice::Open(pty.Path(), error);
  ASSERT_TRUE(device) << error;
  const int fd = device->InputFd();
  HostLine line(std::move(device), false);
  std::vector<std::string> told;
  line.SetNotice([&told](const std::string& what) { told.push_back(what); });

  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(null, 0);
  ASSERT_EQ(::dup2(null, fd), fd);
  ::close(null);
  for (const uint32_t divisor : {48u, 12u, 1u}) {
    line.Configure(LineSettings{divisor, 0x03}, 0);
    line.WriteGathered();
  }
  line.Close(false);

  const std::string why = std::string(" (") + std::strerror(ENOTTY) + ")";
  EXPECT_EQ(told, (std::vector<std::string>{"its speed and framing could not be set" + why,
                                            "its settings could not be put back as they were" +
                                                why}));
}

TEST(HostSerialDeviceTest, TheLineControlRegisterGivesTheFraming) {
  // A pseudo-terminal keeps eight bits without parity whatever it is told, so the flags are
  // checked as they are handed to the device.
  const struct {
    uint8_t LineControl;
    tcflag_t Framing;
  } cases[] = {
      {0x03, CS8},                             // 8N1
      {0x1A, CS7 | PARENB},                    // 7E1
      {0x0B, CS8 | PARENB | PARODD},           // 8O1
      {0x07, CS8 | CSTOPB},                    // 8N2
      {0x2B, CS8 | PARENB | PARODD | CMSPAR},  // 8M1
      {0x38, CS5 | PARENB | CMSPAR},           // 5S1
      {0x05, CS6 | CSTOPB},                    // 6 bits, two stop bits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FramingFlags(LineSettings{12, c.LineControl}), c.Framing)
        << "line control " << int{c.LineControl};
  }
}

TEST(HostSerialDeviceTest, AHangUpEndsTheCarrierOfADeviceWithoutModemLines) {
  PseudoTerminal pty;
  std::string error;
  std::unique_ptr<SerialDevice> device = SerialDevice::Open(pty.Path(), error);
  ASSERT_TRUE(device) << error;
  EXPECT_FALSE(device->ReadModemInputs().has_value()) << "a pseudo-terminal has no modem lines";
  HostLine line(std::move(device), false);
  line.SetModemOutputs(true, true, 0);
  const ModemInputs up = line.GetModemInputs(0);
  EXPECT_TRUE(up.Dcd && up.Dsr && up.Cts) << "carrier present without modem lines";
  const LineSettings k38400{3, 0x03};
  EXPECT_EQ(line.Transmit('x', k38400, 0), 0u) << "a pseudo-terminal is not paced";
  pty.MasterWrites("ok");
  uint64_t now = 0;
  std::string got;
  while (std::optional<LineByte> byte = line.Receive(now += kNanosecondsPerMillisecond)) {
    got.push_back(static_cast<char>(byte->Value));
  }
  EXPECT_EQ(got, "ok");
  EXPECT_TRUE(line.GetModemInputs(now += kNanosecondsPerMillisecond).Dcd);
  pty.CloseMaster();
  EXPECT_FALSE(line.GetModemInputs(now += kNanosecondsPerMillisecond).Dcd);
}

}  // namespace
}  // namespace kelvor
