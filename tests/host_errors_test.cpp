// Host errors on a line: each is that line's carrier loss with the reason told, never a loop
// that calls the failing system call again at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <netinet/in.h>

#include <memory>
#include <string>
#include <vector>

#include "machine/host/host_time.h"
#include "machine/host/tcp_link.h"
#include "machine/pc/pc.h"

namespace kelvor {
namespace {

constexpr uint16_t kCom1 = 0x3F8;
constexpr uint8_t kMsrCarrier = 0x80;

// Lowers the limit of open descriptors for one scope and puts it back after.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t limit) {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// ppoll fails (more descriptors than the process may have: EINVAL) while the machine waits on a
// line: the line goes down with the reason kept for the program, and the wait still lasts its time asleep.
TEST(HostErrors, AFailingPollTakesTheLineDownInsteadOfSpinning) {
  std::signal(SIGPIPE, SIG_IGN);
  TerminationSignals signals;
  HostTime time(signals);
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
  HostLine line(std::make_unique<SocketEndpoint>(fds[0]), false);
  time.AddLine(line);
  Pc pc(time);
  pc.AttachLine(1, &line);
  pc.OutPort(kCom1 + 4, 0x03);  // DTR and RTS: the line is read
  ASSERT_NE(pc.InPort(kCom1 + 6) & kMsrCarrier, 0);

  const double cpu_before = CpuSeconds();
  const uint64_t start = pc.ClockNanoseconds();
  {
    // The signal pipe and the line make two descriptors to watch; one is all that is allowed.
    DescriptorLimit limit(1);
    pc.Wait(300);
  }
  const double cpu = CpuSeconds() - cpu_before;

  // The wait ran its course instead of returning at once; a busy host may end it a little early
  // in real time, since the machine makes up for a late wake-up before it.
  EXPECT_GE(pc.ClockNanoseconds() - start, 250'000'000u);
  EXPECT_EQ(pc.InPort(kCom1 + 6) & kMsrCarrier, 0) << "the carrier is lost";
  // The machine says why, for the program's reason.
  EXPECT_EQ(pc.LineTrouble(1), "ppoll: Invalid argument");
  // Asleep, not polling: far less processor time than the wait's length.
  EXPECT_LT(cpu, 0.15);
  ::close(fds[1]);
}

// Taking a caller fails for want of a descriptor: the listen gives up with the reason instead of
// trying again for ever.
TEST(HostErrors, AFailingAcceptEndsTheListenWithItsReason) {
  TerminationSignals signals;
  const int caller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(caller, 0);
  const int lowest_free = ::dup(0);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  std::string error;
  std::unique_ptr<SocketEndpoint> accepted;
  // Dies, and fails, rather than hanging should the listen loop.
  ::alarm(20);
  {
    // Room for the listening socket, none for the connection it would take.
    DescriptorLimit limit(static_cast<rlim_t>(lowest_free) + 1);
    accepted = AcceptTcp(
        "127.0.0.1", 0,
        [caller](uint16_t port) {
          sockaddr_in address{};
          address.sin_family = AF_INET;
          address.sin_port = htons(port);
          address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          ASSERT_EQ(::connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        },
        -1, signals, error);
  }
  ::alarm(0);
  EXPECT_EQ(accepted, nullptr);
  EXPECT_EQ(error, "Too many open files");
  ::close(caller);
}

// Nobody calls: the listen gives up after its wait, and says so.
TEST(HostErrors, AListenThatNobodyCallsEndsAfterItsWait) {
  TerminationSignals signals;
  std::string error;
  ::alarm(20);
  const std::unique_ptr<SocketEndpoint> accepted =
      AcceptTcp("127.0.0.1", 0, [](uint16_t) {}, 30, signals, error);
  ::alarm(0);
  EXPECT_EQ(accepted, nullptr);
  EXPECT_EQ(error, "nobody called within 1 s");
}

}  // namespace
}  // namespace kelvor
