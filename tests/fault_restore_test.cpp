#include "machine/host/fault_restore.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>

#include "machine/host/serial_device.h"
#include "machine/host/stdio_endpoint.h"
#include "machine/host/termination_signals.h"

namespace kelvor {
namespace {

// A pseudo-terminal as a serial device, and a pipe as the standard streams of a stdio line, both
// held by the test process so that it sees what a child left on them.
struct Held {
  int master = -1;
  int slave = -1;
  std::string slave_path;
  int pipe_fds[2] = {-1, -1};
  termios before{};

  Held() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    slave_path = ::ptsname(master);
    slave = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY);
    if (slave >= 0) ::tcgetattr(slave, &before);
    if (::pipe(pipe_fds) != 0) pipe_fds[0] = pipe_fds[1] = -1;
  }
  ~Held() {
    for (int fd : {master, slave, pipe_fds[0], pipe_fds[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  bool Ready() const { return master >= 0 && slave >= 0 && pipe_fds[0] >= 0; }
  bool SettingsAsBefore() const {
    termios now{};
    if (::tcgetattr(slave, &now) != 0) return false;
    return now.c_iflag == before.c_iflag && now.c_oflag == before.c_oflag &&
           now.c_cflag == before.c_cflag && now.c_lflag == before.c_lflag;
  }
  bool NonBlocking() const {
    return (::fcntl(pipe_fds[0], F_GETFL) & O_NONBLOCK) != 0 ||
           (::fcntl(pipe_fds[1], F_GETFL) & O_NONBLOCK) != 0;
  }
};

// In a child: the run's handlers and both endpoints as a run holds them, then `then`. Tells the
// parent on `ready` (one end of a socket pair) once all is in place, and goes on at its word.
template <typename Then>
pid_t RunChild(const Held& held, int ready, Then then) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  TerminationSignals signals;
  std::string error;
  std::unique_ptr<SerialDevice> device = SerialDevice::Open(held.slave_path, error);
  StdioEndpoint streams(held.pipe_fds[0], held.pipe_fds[1]);
  if (!device || !streams.Failure().empty()) ::_exit(90);
  const char byte = 1;
  char go = 0;
  if (::write(ready, &byte, 1) != 1) ::_exit(91);
  // A signal sent meanwhile is noted in the run's pipe, where `then` finds it.
  ssize_t got;
  do {
    got = ::read(ready, &go, 1);
  } while (got < 0 && errno == EINTR);
  if (got != 1) ::_exit(91);
  then(signals);
  ::_exit(92);
}

// Waits for the child's word that it holds the line, checks it changed it, and lets it go on.
void AwaitHold(const Held& held, int ready) {
  char byte = 0;
  ASSERT_EQ(::read(ready, &byte, 1), 1);
  EXPECT_FALSE(held.SettingsAsBefore()) << "the child never set the device raw";
  EXPECT_TRUE(held.NonBlocking()) << "the child never made the streams non-blocking";
  ASSERT_EQ(::write(ready, &byte, 1), 1);
}

TEST(FaultRestoreTest, AFaultOfTheProgramsOwnPutsTheLineBackAndDiesOfTheSignal) {
  for (int number : FaultSignals()) {
    Held held;
    ASSERT_TRUE(held.Ready());
    int ready[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ready), 0);
    const pid_t child = RunChild(held, ready[0], [number](TerminationSignals&) {
      // The program's own: abort() as a failed assertion calls it, the others raised by itself.
      if (number == SIGABRT) std::abort();
      ::raise(number);
    });
    ASSERT_GT(child, 0);
    AwaitHold(held, ready[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status)) << SignalName(number) << ": status " << status;
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), number) << SignalName(number);
    }
    EXPECT_TRUE(held.SettingsAsBefore()) << SignalName(number) << ": the device was left raw";
    EXPECT_FALSE(held.NonBlocking()) << SignalName(number) << ": O_NONBLOCK was left set";
    ::close(ready[0]);
    ::close(ready[1]);
  }
}

TEST(FaultRestoreTest, AFaultSignalSentFromOutsideEndsTheRunAsAnyOther) {
  for (int number : FaultSignals()) {
    Held held;
    ASSERT_TRUE(held.Ready());
    int ready[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ready), 0);
    const pid_t child = RunChild(held, ready[0], [](TerminationSignals& signals) {
      // As the run's sleep does: the signal is noted, and thrown from there.
      for (;;) {
        pollfd watched{signals.Fd(), POLLIN, 0};
        ::poll(&watched, 1, 10'000);
        try {
          signals.ThrowIfCaught();
        } catch (const TerminationSignal& signal) {
          ::_exit(signal.ExitStatus());
        }
      }
    });
    ASSERT_GT(child, 0);
    AwaitHold(held, ready[1]);
    ASSERT_EQ(::kill(child, number), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << SignalName(number) << ": status " << status;
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 128 + number) << SignalName(number);
    }
    ::close(ready[0]);
    ::close(ready[1]);
  }
}

TEST(FaultRestoreTest, WhatIsForgottenIsNotPutBack) {
  Held held;
  ASSERT_TRUE(held.Ready());
  termios raw = held.before;
  ::cfmakeraw(&raw);
  {
    FaultRestore kept;
    kept.KeepSettings(held.slave, held.before);
    kept.Forget();
    ASSERT_EQ(::tcsetattr(held.slave, TCSANOW, &raw), 0);
    FaultRestore::RestoreAll();
    EXPECT_FALSE(held.SettingsAsBefore());
    kept.KeepSettings(held.slave, held.before);
    FaultRestore::RestoreAll();
    EXPECT_TRUE(held.SettingsAsBefore());
  }
  // Gone with its owner.
  ASSERT_EQ(::tcsetattr(held.slave, TCSANOW, &raw), 0);
  FaultRestore::RestoreAll();
  EXPECT_FALSE(held.SettingsAsBefore());
}

}  // namespace
}  // namespace kelvor
