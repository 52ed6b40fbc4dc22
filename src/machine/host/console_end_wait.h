// What the end of a run waits with while the console still holds text: a clock, and one wait for
// the console to have room (or for a signal). The host's reads the monotonic clock and waits in
// poll(); a test steps a reader and its own clock instead.
#pragma once

#include <cstdint>

namespace kelvor {

class ConsoleEndWait {
 public:
  enum class Outcome {
    Room,         // the console may take a write now (or its descriptor failed: the write says)
    TimeUp,       // nothing happened within the time given
    Interrupted,  // the interrupt descriptor became readable: a signal asks to end now
  };

  virtual ~ConsoleEndWait() = default;
  virtual uint64_t NowMilliseconds() = 0;
  // Waits up to `milliseconds` for `fd` to take a write, or for `interrupt_fd` (unless -1) to
  // become readable.
  virtual Outcome Wait(int fd, int interrupt_fd, int milliseconds) = 0;
};

class HostConsoleEndWait final : public ConsoleEndWait {
 public:
  uint64_t NowMilliseconds() override;
  Outcome Wait(int fd, int interrupt_fd, int milliseconds) override;
};

// How many bytes written to `fd` its reader has not read yet (a pipe's content, a terminal's or a
// socket's output queue), or -1 when the descriptor cannot say. A reader that reads less than a
// pipe's page frees no room, and this is how its progress still shows.
int64_t UnreadBytes(int fd);

}  // namespace kelvor
