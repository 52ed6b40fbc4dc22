#include "machine/host/host_key_wait.h"

#include <termios.h>
#include <unistd.h>

namespace kelvor {

void WaitForHostKey(int fd) {
  if (!::isatty(fd)) return;
  termios saved;
  if (::tcgetattr(fd, &saved) != 0) return;
  termios raw = saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
  raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // Keys typed ahead count, as they would from the PC's keyboard buffer.
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) return;
  // A signal that interrupts the read ends the wait too, so that the run can end promptly.
  unsigned char key;
  [[maybe_unused]] ssize_t got = ::read(fd, &key, 1);
  // The rest of a key that sends several bytes (an arrow key) goes with the flush, not to the
  // shell.
  ::tcsetattr(fd, TCSAFLUSH, &saved);
}

}  // namespace kelvor
