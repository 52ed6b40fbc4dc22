// The emulated PC on real time and real lines: sleeps end when bytes arrive and the machine has
// them at once, what the UART sent leaves when the machine sleeps, a purge discards what arrived
// before it, a termination signal ends the run from the next sleep, and a chain of short waits
// keeps to the clock however late the host wakes.
#include "machine/host/host_time.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "machine/host/tcp_link.h"
#include "machine/pc/pc.h"
#include "seriallink/uart/uart_driver.h"

namespace kelvor {
namespace {

constexpr uint16_t kCom1 = 0x3F8;
constexpr uint8_t kLsrDataReady = 0x01;

// One PC on real time with COM1 wired to one end of a socket pair; the test plays the other end.
class HostMachine {
 public:
  HostMachine() : time_(signals_) {
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    peer_ = fds[1];
    line_ = std::make_unique<HostLine>(std::make_unique<SocketEndpoint>(fds[0]), false);
    time_.AddLine(*line_);
    pc_ = std::make_unique<Pc>(time_);
    pc_->AttachLine(1, line_.get());
  }
  ~HostMachine() {
    pc_.reset();
    line_.reset();
    ::close(peer_);
  }

  Pc& Machine() { return *pc_; }
  void PeerSends(const std::string& bytes) {
    ASSERT_EQ(::send(peer_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  std::string PeerReceives() {
    std::string got(4096, '\0');
    const ssize_t n = ::recv(peer_, got.data(), got.size(), MSG_DONTWAIT);
    got.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return got;
  }
  int Peer() const { return peer_; }

 private:
  TerminationSignals signals_;
  HostTime time_;
  int peer_ = -1;
  std::unique_ptr<HostLine> line_;
  std::unique_ptr<Pc> pc_;
};

TEST(HostTimeTest, ASleepEndsWhenBytesArriveAndTheMachineHasThemAtOnce) {
  HostMachine host;
  Pc& pc = host.Machine();
  pc.OutPort(kCom1 + 4, 0x03);  // DTR and RTS: the line reads
  std::thread peer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    host.PeerSends("G");
  });
  const int32_t waited = pc.WaitFor(60'000, [&] { return (pc.InPort(kCom1 + 5) & 1) != 0; });
  peer.join();
  EXPECT_LT(waited, 60'000) << "the sleep ran to its deadline";
  EXPECT_EQ(pc.InPort(kCom1), 'G');
}

TEST(HostTimeTest, BytesThatArrivedAreSeenAtTheNextAccessWithoutAWait) {
  HostMachine host;
  Pc& pc = host.Machine();
  pc.OutPort(kCom1 + 4, 0x03);
  host.PeerSends("Z");
  // The first access may find the line read a moment ago; a PC's next access sees the byte.
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(pc.InPort(kCom1 + 5) & kLsrDataReady, kLsrDataReady);
  EXPECT_EQ(pc.InPort(kCom1), 'Z');
}

TEST(HostTimeTest, WhatTheUartSendsLeavesInOneWriteWhenTheMachineSleeps) {
  HostMachine host;
  Pc& pc = host.Machine();
  pc.OutPort(kCom1 + 4, 0x03);
  for (char c : std::string("ACK")) pc.OutPort(kCom1, static_cast<uint8_t>(c));
  EXPECT_EQ(host.PeerReceives(), "");
  pc.Wait(1);
  EXPECT_EQ(host.PeerReceives(), "ACK");
}

TEST(HostTimeTest, APurgeDiscardsWhatHadArrivedBeforeIt) {
  HostMachine host;
  Pc& pc = host.Machine();
  UartDriver driver(pc);
  driver.UartInit();
  ASSERT_TRUE(driver.UartOpen(1, 2400, 8, 'N', 1));
  host.PeerSends("stale");
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  driver.UartFlushInput(1);
  host.PeerSends("GOO");
  std::string got;
  pc.WaitFor(60'000, [&] {
    uint8_t byte = 0;
    while (driver.UartGetByte(1, byte)) got.push_back(static_cast<char>(byte));
    return got.size() >= 3;
  });
  EXPECT_EQ(got, "GOO");
  driver.UartClose(1);
}

TEST(HostTimeTest, ATerminationSignalEndsTheNextSleepOnce) {
  for (int number : RunEndingSignals()) {
    // Sent by the process to itself, these two are what the kernel sends for a failed write of
    // its own: that write's failure, not an end (the e2e signal sweep sends them from outside).
    if (number == SIGPIPE || number == SIGXFSZ) continue;
    HostMachine host;
    Pc& pc = host.Machine();
    std::thread sender([number] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ::kill(::getpid(), number);
    });
    bool thrown = false;
    try {
      pc.Wait(60'000);
    } catch (const TerminationSignal& signal) {
      thrown = true;
      EXPECT_EQ(signal.Number(), number);
      EXPECT_EQ(signal.ExitStatus(), 128 + number);
    }
    sender.join();
    EXPECT_TRUE(thrown) << "signal " << number;
    // The termination handlers' own waits run on.
    ::kill(::getpid(), number);
    EXPECT_NO_THROW(pc.Wait(1)) << "signal " << number;
  }
}

// SIGPIPE and SIGXFSZ are ignored by main before the handlers go in; the ones the program's
// starter ignored stay so, the others are watched.
TEST(HostTimeTest, AWriteSignalIgnoredAtTheStartStaysIgnored) {
  const struct {
    std::vector<int> ignored_at_start;
    bool pipe_watched;
    bool file_size_watched;
  } cases[] = {
      {{}, true, true},
      {{SIGPIPE}, false, true},
      {{SIGXFSZ}, true, false},
      {{SIGPIPE, SIGXFSZ}, false, false},
  };
  for (const auto& c : cases) {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    {
      TerminationSignals signals(c.ignored_at_start);
      struct sigaction pipe_action {};
      struct sigaction file_size_action {};
      ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &pipe_action), 0);
      ASSERT_EQ(::sigaction(SIGXFSZ, nullptr, &file_size_action), 0);
      EXPECT_EQ(pipe_action.sa_handler != SIG_IGN, c.pipe_watched) << c.ignored_at_start.size();
      EXPECT_EQ(file_size_action.sa_handler != SIG_IGN, c.file_size_watched)
          << c.ignored_at_start.size();
    }
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGXFSZ, SIG_DFL);
  }
}

TEST(HostTimeTest, TheKernelsSignalForAFailedWriteIsThatWritesFailure) {
  HostMachine host;
  Pc& pc = host.Machine();
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  // SIGPIPE raised by this write (at its default action, it would end the process): the write
  // fails with EPIPE and the run goes on.
  const char byte = 'x';
  errno = 0;
  EXPECT_EQ(::write(fds[1], &byte, 1), -1);
  EXPECT_EQ(errno, EPIPE);
  EXPECT_NO_THROW(pc.Wait(20));
  ::close(fds[1]);
}

TEST(HostTimeTest, ASignalBeforeTheSleepEndsItWithoutWaiting) {
  HostMachine host;
  ::raise(SIGTERM);
  EXPECT_THROW(host.Machine().Wait(60'000), TerminationSignal);
}

TEST(HostTimeTest, ASignalThatWasIgnoredAtStartStaysIgnored) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ::sigaction(SIGHUP, &ignore, &before);
  {
    HostMachine host;
    ::raise(SIGHUP);
    EXPECT_NO_THROW(host.Machine().Wait(1)) << "as under nohup";
    ::raise(SIGTERM);
    EXPECT_THROW(host.Machine().Wait(60'000), TerminationSignal);
  }
  struct sigaction after {};
  ::sigaction(SIGHUP, &before, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN) << "left as it was found";
}

// A host that wakes each sleep a little late, as every real one does.
class LateClock final : public TimeSource {
 public:
  uint64_t Now() override { return now_; }
  void SleepUntil(uint64_t deadline) override {
    if (deadline > now_) now_ = deadline + 80'000;
  }

 private:
  uint64_t now_ = 0;
};

TEST(HostTimeTest, TenThousandOneMillisecondWaitsOnALateWakingHostLastTenSeconds) {
  LateClock clock;
  Pc pc(clock);
  for (int i = 0; i < 10'000; ++i) pc.Wait(1);
  EXPECT_LT(pc.Now(), 10'000 * kNanosecondsPerMillisecond + kNanosecondsPerMillisecond)
      << "the lateness of each wake must not add up";
}

}  // namespace
}  // namespace kelvor

namespace kelvor {
namespace {

// The console's backlog leaves while the machine sleeps: a sleep hands over what the console
// takes, without ending early for it, and a reader that comes back finds everything in order.
TEST(HostTimeTest, ASleepHandsTheConsoleItsBacklog) {
  TerminationSignals signals;
  HostTime time(signals);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  HostConsole console(fds[1], -1);
  time.SetConsole(&console);
  std::string text;
  for (int i = 0; text.size() < 200'000; ++i) text += std::to_string(i) + " Bytes Transferred.\r";
  console.Write(text);
  ASSERT_GT(console.Backlogged(), 0u) << "the pipe took it all: nothing was tested";
  std::string read;
  char buffer[65536];
  for (int round = 0; round < 100 && read.size() < text.size(); ++round) {
    ssize_t got;
    while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) {
      read.append(buffer, static_cast<std::size_t>(got));
    }
    const uint64_t start = time.Now();
    time.SleepUntil(start + 5'000'000);
    EXPECT_GE(time.Now(), start + 5'000'000) << "the console's room ended a sleep";
  }
  EXPECT_EQ(read.size(), text.size());
  EXPECT_TRUE(read == text);
  EXPECT_EQ(console.DroppedBytes(), 0u);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace kelvor
