/*
 * Drives a terminal device as one end of an emulated COM port, translating between the UART's
 * settings and termios. A SerialDevice starts from a path it opens and locks, or from a pair of
 * descriptors it adopts; either way the constructor switches the device to raw mode and records
 * the speed and modem outputs it found. After that, changes of rate and framing wait in wanted_
 * until Settle applies them, while modem lines are read and set at once. Release undoes it all
 * from the saved termios and flags, and the destructor calls it in case nobody else has.
 */
#include "machine/host/serial_device.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "machine/host/pseudo_terminal.h"
#include "platform/pc_hardware.h"

namespace kelvor {

namespace {

constexpr std::array<std::pair<uint32_t, speed_t>, 17> kSpeeds{{
    {50, B50},
    {75, B75},
    {110, B110},
    {134, B134},
    {150, B150},
    {200, B200},
    {300, B300},
    {600, B600},
    {1200, B1200},
    {1800, B1800},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
}};

// Must cover each bit FramingFlags can set: Settle clears these before adding the new ones, so a
// bit left out here would survive from the previous framing.
constexpr tcflag_t kFramingMask = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;

}  // namespace

// A rate of 14400 is 1.5 times 9600 but only 1.33 below 19200, so it becomes B19200. Rate 0 counts
// as 1 and ends at the slowest entry, and rates above the table end at B115200.
speed_t NearestSpeed(uint32_t rate) {
  // Nearest by ratio, which is what matters to a receiver's sampling.
  speed_t best = kSpeeds.front().second;
  double best_error = 0;
  bool first = true;
  for (const auto& [bits, constant] : kSpeeds) {
    const double ratio = rate > bits ? static_cast<double>(rate) / bits
                                     : static_cast<double>(bits) / (rate == 0 ? 1 : rate);
    if (first || ratio < best_error) {
      best = constant;
      best_error = ratio;
      first = false;
    }
  }
  return best;
}

// Knows faster speeds than NearestSpeed ever picks, because a device may already be set to one
// when it is opened. 0 means the speed is not recognised.
uint32_t SpeedRate(speed_t speed) {
  for (const auto& [bits, constant] : kSpeeds) {
    if (constant == speed) return bits;
  }
  switch (speed) {
    case B230400:
      return 230400;
    case B460800:
      return 460800;
    case B921600:
      return 921600;
    default:
      return 0;
  }
}

tcflag_t FramingFlags(const LineSettings& settings) {
  tcflag_t flags = 0;
  switch (settings.DataBits()) {
    case 5:
      flags |= CS5;
      break;
    case 6:
      flags |= CS6;
      break;
    case 7:
      flags |= CS7;
      break;
    default:
      flags |= CS8;
      break;
  }
  // Counted in half bits: 2 is one stop bit, while 3 (one and a half) and 4 (two) both select
  // CSTOPB.
  if (settings.StopHalfBits() > 2) flags |= CSTOPB;
  switch (settings.Parity()) {
    case 'O':
      flags |= PARENB | PARODD;
      break;
    case 'E':
      flags |= PARENB;
      break;
    // CMSPAR fixes the parity bit instead of computing it: at 1 with PARODD (mark), at 0 without
    // (space).
    case 'M':
      flags |= PARENB | CMSPAR | PARODD;
      break;
    case 'S':
      flags |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  return flags;
}

// O_NONBLOCK also keeps the open itself from waiting for a carrier, and O_NOCTTY keeps the device
// from becoming the controlling terminal. The lock is advisory, so it only keeps out programs that
// also use flock.
std::unique_ptr<SerialDevice> SerialDevice::Open(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  // The reason arrives as a finished string, so close cannot disturb the errno text it was made
  // from.
  const auto fail = [&](std::string reason) {
    ::close(fd);
    error = std::move(reason);
    return nullptr;
  };
  termios original;
  if (!::isatty(fd) || ::tcgetattr(fd, &original) != 0) return fail("not a serial device");
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return fail(errno == EWOULDBLOCK ? "in use by another program" : std::strerror(errno));
  }
  return std::unique_ptr<SerialDevice>(new SerialDevice(fd, original));
}

// Succeeds only when both descriptors are the same terminal, compared by device and inode. On null
// their status flags are back as found, and the descriptors stay the caller's in every case.
std::unique_ptr<SerialDevice> SerialDevice::Adopt(int input_fd, int output_fd) {
  struct stat input;
  struct stat output;
  termios original;
  if (!::isatty(input_fd) || ::tcgetattr(input_fd, &original) != 0 || ::fstat(input_fd, &input) != 0 ||
      ::fstat(output_fd, &output) != 0 || input.st_dev != output.st_dev ||
      input.st_ino != output.st_ino) {
    return nullptr;
  }
  const int input_flags = ::fcntl(input_fd, F_GETFL);
  const int output_flags = ::fcntl(output_fd, F_GETFL);
  if (input_flags < 0 || output_flags < 0) return nullptr;
  // Both must not block, or the machine would stop inside a read or a write.
  if (::fcntl(input_fd, F_SETFL, input_flags | O_NONBLOCK) != 0 ||
      ::fcntl(output_fd, F_SETFL, output_flags | O_NONBLOCK) != 0) {
    ::fcntl(output_fd, F_SETFL, output_flags);
    ::fcntl(input_fd, F_SETFL, input_flags);
    return nullptr;
  }
  std::unique_ptr<SerialDevice> device(new SerialDevice(input_fd, original));
  device->output_fd_ = output_fd;
  device->adopted_ = true;
  device->input_flags_ = input_flags;
  device->output_flags_ = output_flags;
  device->fault_input_.KeepFlags(input_fd, input_flags);
  device->fault_output_.KeepFlags(output_fd, output_flags);
  return device;
}

SerialDevice::SerialDevice(int fd, const termios& original)
    : fd_(fd),
      output_fd_(fd),
      paced_(!IsPseudoTerminal(fd)),
      original_(original),
      applied_(original) {
  termios raw = original;
  ::cfmakeraw(&raw);
  // The program watches the carrier itself; the device must neither block on it nor hang up.
  raw.c_cflag |= CLOCAL | CREAD;
  raw.c_cflag &= ~static_cast<tcflag_t>(HUPCL | CRTSCTS);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  raw.c_iflag |= IGNBRK;
  // With O_NONBLOCK a read with nothing there fails with EAGAIN; 0 then means a hang-up.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  fault_input_.KeepSettings(fd_, original_);
  // applied_ moves on only when the host accepts the change, so Settle compares against what was
  // last set successfully.
  if (::tcsetattr(fd_, TCSANOW, &raw) == 0) applied_ = raw;

  const uint32_t rate = SpeedRate(::cfgetospeed(&original));
  constexpr auto kTop = static_cast<uint32_t>(kBaudRateAtDivisorOne);
  // With a top rate of 115200, a device at 9600 gives divisor 12. Faster devices are held at 1,
  // since the division would give 0, which stands for an unknown speed.
  start_divisor_ = rate == 0 ? 0 : static_cast<uint16_t>(rate >= kTop ? 1 : kTop / rate);

  int lines = 0;
  has_modem_lines_ = ::ioctl(fd_, TIOCMGET, &lines) == 0;
  if (has_modem_lines_) {
    start_modem_control_ = static_cast<uint8_t>(((lines & TIOCM_DTR) != 0 ? 0x01 : 0) |
                                                ((lines & TIOCM_RTS) != 0 ? 0x02 : 0));
  }
}

SerialDevice::~SerialDevice() {
  Release(false);
}

void SerialDevice::Configure(const LineSettings& settings) {
  wanted_ = settings;
}

void SerialDevice::Settle() {
  if (fd_ < 0 || !wanted_) return;
  termios next = applied_;
  const speed_t speed = NearestSpeed(wanted_->Rate());
  ::cfsetispeed(&next, speed);
  ::cfsetospeed(&next, speed);
  next.c_cflag = (next.c_cflag & ~kFramingMask) | FramingFlags(*wanted_);
  // Cleared before the attempt, so a refused setting is not tried again until the next Configure.
  wanted_.reset();
  // Reprogramming that ends where it began stops here, without waiting for output to drain.
  if (std::memcmp(&next, &applied_, sizeof next) == 0) return;
  // What is already on its way leaves at the speed it was written for.
  if (::tcsetattr(fd_, TCSADRAIN, &next) == 0) {
    applied_ = next;
  } else if (!settings_failed_) {
    settings_failed_ = true;
    Notify(std::string("its speed and framing could not be set (") + std::strerror(errno) +
                ")");
  }
}

void SerialDevice::SetModemOutputs(bool dtr, bool rts) {
  if (fd_ < 0 || !has_modem_lines_) return;
  int lines = 0;
  // Read first, so that TIOCMSET leaves the other modem bits as they are.
  if (::ioctl(fd_, TIOCMGET, &lines) == 0) {
    lines = dtr ? lines | TIOCM_DTR : lines & ~TIOCM_DTR;
    lines = rts ? lines | TIOCM_RTS : lines & ~TIOCM_RTS;
    if (::ioctl(fd_, TIOCMSET, &lines) == 0) return;
  }
  // Told once: a device that refuses its modem lines refuses them at every change.
  if (modem_lines_failed_) return;
  modem_lines_failed_ = true;
  Notify(std::string("its DTR and RTS could not be set (") + std::strerror(errno) + ")");
}

std::optional<ModemInputs> SerialDevice::ReadModemInputs() {
  if (fd_ < 0 || !has_modem_lines_) return std::nullopt;
  int lines = 0;
  // A failed read still answers with a value: nullopt would say the device has no modem lines, and
  // its carrier would then follow the link.
  if (::ioctl(fd_, TIOCMGET, &lines) != 0) return ModemInputs{};
  return ModemInputs{.Cts = (lines & TIOCM_CTS) != 0,
                     .Dsr = (lines & TIOCM_DSR) != 0,
                     .Ri = (lines & TIOCM_RI) != 0,
                     .Dcd = (lines & TIOCM_CD) != 0};
}

// A prompt release throws away unsent output and restores at once; otherwise the restore waits
// until the output has left. Setting fd_ to -1 at the end makes later calls, the destructor's
// included, do nothing.
void SerialDevice::Release(bool promptly) {
  if (fd_ < 0) return;
  if (promptly) ::tcflush(fd_, TCOFLUSH);
  const auto failed = [this](const char* what) {
    Notify(std::string(what) + " (" + std::strerror(errno) + ")");
  };
  if (::tcsetattr(fd_, promptly ? TCSANOW : TCSADRAIN, &original_) != 0) {
    failed("its settings could not be put back as they were");
  }
  if (adopted_) {
    // Output first: when both are one open file, its flags as found are the input's.
    if (::fcntl(output_fd_, F_SETFL, output_flags_) != 0 ||
        ::fcntl(fd_, F_SETFL, input_flags_) != 0) {
      failed("the file status flags of standard input and output could not be put back");
    }
    fault_output_.Forget();
    fault_input_.Forget();
  } else {
    // Unlocked only after the settings were restored, so the next program to take the lock does
    // not meet this run's raw mode.
    fault_input_.Forget();
    ::flock(fd_, LOCK_UN);
    if (::close(fd_) != 0) failed("closing it failed");
  }
  fd_ = -1;
  output_fd_ = -1;
}

}  // namespace kelvor
