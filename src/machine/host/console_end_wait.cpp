#include "machine/host/console_end_wait.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <cerrno>

#include "machine/host/monotonic_clock.h"

namespace kelvor {

uint64_t HostConsoleEndWait::NowMilliseconds() { return MonotonicMilliseconds(); }

ConsoleEndWait::Outcome HostConsoleEndWait::Wait(int fd, int interrupt_fd, int milliseconds) {
  pollfd watch[2] = {{fd, POLLOUT, 0}, {interrupt_fd, POLLIN, 0}};
  const int ready = ::poll(watch, interrupt_fd >= 0 ? 2 : 1, milliseconds);
  if (ready < 0) return errno == EINTR ? Outcome::TimeUp : Outcome::Room;
  if (interrupt_fd >= 0 && watch[1].revents != 0) return Outcome::Interrupted;
  return ready > 0 ? Outcome::Room : Outcome::TimeUp;
}

int64_t UnreadBytes(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return -1;
  int unread = 0;
  // A pipe counts what it holds with FIONREAD from either end; a terminal and a socket count
  // what waits to go out with TIOCOUTQ (FIONREAD there is what came in).
  const unsigned long request = S_ISFIFO(status.st_mode) ? FIONREAD : TIOCOUTQ;
  if (::ioctl(fd, request, &unread) != 0) return -1;
  return unread;
}

}  // namespace kelvor
