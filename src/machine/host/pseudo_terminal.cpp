#include "machine/host/pseudo_terminal.h"

#include <sys/stat.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif

namespace kelvor {
namespace {

bool IsPseudoTerminalDevice(const struct stat& status) {
  if (!S_ISCHR(status.st_mode)) return false;
#if defined(__linux__)
  // The kernel's device numbers: the multiplexer that hands out masters (5, 2), the masters and
  // slaves of Unix 98 (128 to 135 and 136 to 143), and the old BSD-style masters and slaves
  // (2 and 3). Every serial port has a number of its own outside these.
  const unsigned int kind = major(status.st_rdev);
  const unsigned int unit = minor(status.st_rdev);
  return (kind == 5 && unit == 2) || (kind >= 128 && kind <= 143) || kind == 2 || kind == 3;
#else
  return false;
#endif
}

}  // namespace

bool IsPseudoTerminal(int fd) {
  struct stat status;
  return fd >= 0 && ::fstat(fd, &status) == 0 && IsPseudoTerminalDevice(status);
}

bool IsPseudoTerminalPath(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && IsPseudoTerminalDevice(status);
}

}  // namespace kelvor
