// A host line over a real socket pair: what the UART sends is gathered and leaves in one write,
// what arrives is handed over in order, RTS held low stops reading without losing a byte, and the
// carrier follows the link.
#include "machine/host/host_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "machine/host/tcp_link.h"
#include "machine/host/telnet_codec.h"

namespace kelvor {
namespace {

constexpr uint64_t kMs = kNanosecondsPerMillisecond;
// Divisor 48 with line control 03h is 2400 bit/s, 8N1: 115200 / 48 = 2400. A socket has no line
// rate, so these settings only matter where the endpoint is paced.
const LineSettings k2400{48, 0x03};

// The far end of the line: the other socket of the pair, read and written directly.
class LinePair {
 public:
  explicit LinePair(bool telnet = false) {
    // The carrier cases write to a socket whose far end is gone. By default SIGPIPE would end the
    // whole test program there, before the line could see the failed write.
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    peer_ = fds[1];
    line_ = std::make_unique<HostLine>(std::make_unique<SocketEndpoint>(fds[0]), telnet);
    // DTR and RTS start raised, because a line with RTS low does not read and most tests expect
    // bytes at once.
    line_->SetModemOutputs(true, true, 0);
  }
  ~LinePair() {
    if (peer_ >= 0) ::close(peer_);
  }

  HostLine& Line() { return *line_; }
  void PeerSends(const std::string& bytes) {
    ASSERT_EQ(::send(peer_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  // One read of what the peer has been sent, without waiting.
  std::string PeerReceives() {
    // An empty result stands both for nothing waiting (-1) and for the end of the connection (0).
    std::string got(1 << 17, '\0');
    const ssize_t n = ::recv(peer_, got.data(), got.size(), MSG_DONTWAIT);
    got.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return got;
  }
  void PeerCloses() {
    ::close(peer_);
    // Marks the descriptor as closed so that the destructor does not close it a second time.
    peer_ = -1;
  }
  void PeerStopsReading() { ::shutdown(peer_, SHUT_RD); }
  // Everything the line hands the UART, reading from the host as the machine would at each
  // access.
  std::string Received(uint64_t& now) {
    std::string got;
    while (true) {
      // The clock moves before each call and belongs to the caller, so later calls carry on from
      // it. Three waiting bytes take four steps, the last finding nothing, and leave the clock 4
      // ms on.
      now += kMs;
      std::optional<LineByte> byte = line_->Receive(now);
      if (!byte) break;
      got.push_back(static_cast<char>(byte->Value));
    }
    return got;
  }

 private:
  int peer_ = -1;
  std::unique_ptr<HostLine> line_;
};

TEST(HostLineTest, SentBytesAreGatheredAndLeaveInOneWrite) {
  LinePair pair;
  // Looping over a std::string leaves out the literal's terminating zero, which would otherwise be
  // sent as a fourth byte.
  for (char c : std::string("ACK")) {
    EXPECT_EQ(pair.Line().Transmit(static_cast<uint8_t>(c), k2400, 0), 0u)
        << "a link without a line rate does not pace";
  }
  EXPECT_EQ(pair.PeerReceives(), "") << "nothing leaves before the machine sleeps";
  // A valid descriptor here means there is output to write; once the gathered bytes have left, it
  // turns negative again.
  EXPECT_GE(pair.Line().WatchedOutputFd(), 0);
  pair.Line().WriteGathered();
  EXPECT_EQ(pair.PeerReceives(), "ACK");
  EXPECT_LT(pair.Line().WatchedOutputFd(), 0);
}

TEST(HostLineTest, ArrivingBytesAreHandedOverInOrderAtTheMachinesAccesses) {
  LinePair pair;
  uint64_t now = 0;
  EXPECT_FALSE(pair.Line().Receive(now).has_value());
  pair.PeerSends("S/B");
  EXPECT_EQ(pair.Received(now), "S/B");
}

TEST(HostLineTest, RtsHeldLowStopsReadingAndLosesNothing) {
  LinePair pair;
  uint64_t now = 0;
  pair.Line().SetModemOutputs(true, false, now);
  pair.PeerSends("held");
  EXPECT_LT(pair.Line().WatchedInputFd(), 0);
  EXPECT_EQ(pair.Received(now), "") << "read while RTS was low";
  pair.Line().SetModemOutputs(true, true, now);
  EXPECT_GE(pair.Line().WatchedInputFd(), 0);
  EXPECT_EQ(pair.Received(now), "held");

  // More than the line buffers: it stops reading when full and hands everything over in order.
  std::string many;
  // The repeating alphabet shows a swapped or missing byte, and comparing whole strings also
  // catches the loss of a full run of 26.
  for (int i = 0; i < 10000; ++i) many.push_back(static_cast<char>('a' + i % 26));
  pair.PeerSends(many);
  // Reads until the line takes no more. What does not fit waits in the socket, and the calls to
  // Receive below must fetch it as room appears.
  while (pair.Line().ReadAvailable()) {
  }
  EXPECT_LT(pair.Line().WatchedInputFd(), 0) << "a full buffer is not read into";
  EXPECT_EQ(pair.Received(now), many);
}

TEST(HostLineTest, CarrierFollowsTheLink) {
  const struct {
    const char* Name;
    std::string Unread;  // what the peer sent before the event
    void (*Event)(LinePair&);
  } cases[] = {
      {"peer closes", "", [](LinePair& p) { p.PeerCloses(); }},
      {"peer closes after its last bytes", "SYN", [](LinePair& p) { p.PeerCloses(); }},
      {"peer stops reading", "",
       [](LinePair& p) {
         p.PeerStopsReading();
         p.PeerCloses();
       }},
  };
  for (const auto& c : cases) {
    LinePair pair;
    uint64_t now = 0;
    EXPECT_TRUE(pair.Line().GetModemInputs(now).Dcd) << c.Name;
    EXPECT_TRUE(pair.Line().GetModemInputs(now).Cts) << c.Name;
    if (!c.Unread.empty()) pair.PeerSends(c.Unread);
    c.Event(pair);
    // Sending after the event makes the line meet the dead link on the write side; the loop below
    // then reads up to the end of the stream.
    pair.Line().Transmit('x', k2400, now);
    pair.Line().WriteGathered();
    while (pair.Line().ReadAvailable()) {
    }
    if (!c.Unread.empty()) {
      EXPECT_TRUE(pair.Line().GetModemInputs(now += kMs).Dcd)
          << c.Name << ": the bytes that came before the end are still to be taken";
      EXPECT_EQ(pair.Received(now), c.Unread) << c.Name;
    }
    const ModemInputs after = pair.Line().GetModemInputs(now += kMs);
    EXPECT_FALSE(after.Dcd) << c.Name;
    EXPECT_FALSE(after.Dsr) << c.Name;
    EXPECT_FALSE(after.Cts) << c.Name;
    EXPECT_FALSE(pair.Line().Up()) << c.Name;
  }
}

TEST(HostLineTest, ALinkThatNeverCameUpHasNoCarrierAndSendsNothing) {
  HostLine line(nullptr, false);
  line.SetModemOutputs(true, true, 0);
  EXPECT_EQ(line.GetModemInputs(0), ModemInputs{});
  // Zero means no wait, so a program sending into a dead line is not held up.
  EXPECT_EQ(line.Transmit('x', k2400, 0), 0u);
  EXPECT_LT(line.WatchedOutputFd(), 0);
  EXPECT_LT(line.WatchedInputFd(), 0);
  EXPECT_FALSE(line.Receive(kMs).has_value());
}

TEST(HostLineTest, TelnetDoublesAndUndoublesFfAndAnswersTheNegotiation) {
  LinePair pair(true);
  uint64_t now = 0;
  pair.Line().Transmit(0xFF, k2400, now);
  pair.Line().Transmit('A', k2400, now);
  pair.Line().WriteGathered();
  // The length is given because the text holds zero bytes; without it the string would stop after
  // FFh FBh. The four offers are WILL and DO for binary (0) and for suppress-go-ahead (3), and
  // they precede the first data.
  const std::string offers("\xFF\xFB\x00\xFF\xFD\x00\xFF\xFB\x03\xFF\xFD\x03", 12);
  // "A" stands apart because it is a hex digit and would otherwise be read as part of the escape
  // before it.
  EXPECT_EQ(pair.PeerReceives(), offers + "\xFF\xFF" + "A");

  // The peer asks for echo (refused) and sends FFh doubled.
  pair.PeerSends(std::string("\xFF\xFD\x01\xFF\xFF\x42", 6));
  // Six bytes arrive and two reach the UART: the three-byte request is taken out, the doubled FFh
  // becomes one, and 42h passes unchanged.
  EXPECT_EQ(pair.Received(now), "\xFF\x42");
  pair.Line().WriteGathered();
  // The refusal, WONT echo, is gathered like data and leaves only with the next write.
  EXPECT_EQ(pair.PeerReceives(), "\xFF\xFC\x01");
}

TEST(HostLineTest, APacedLineTakesEachCharactersTimeUntilPacingStops) {
  // A serial device's endpoint, played by one end of a pipe.
  class PacedEndpoint final : public LineEndpoint {
   public:
    explicit PacedEndpoint(int fd) : fd_(fd) {}
    // The endpoint owns the descriptor it was given, so the test closes only the read end itself.
    ~PacedEndpoint() override { ::close(fd_); }
    int InputFd() const override { return fd_; }
    int OutputFd() const override { return fd_; }
    bool Paced() const override { return true; }

   private:
    int fd_;
  };
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  HostLine line(std::make_unique<PacedEndpoint>(fds[1]), false);
  // The wait returned is one character's time: ten bits at 2400 bit/s, about 4.17 ms. At 9600
  // below it is about 1.04 ms, so each call follows the settings passed to it.
  EXPECT_EQ(line.Transmit('x', k2400, 0), k2400.FrameNanoseconds());
  const LineSettings k9600{12, 0x03};
  EXPECT_EQ(line.Transmit('x', k9600, 0), k9600.FrameNanoseconds());
  line.StopPacing();
  EXPECT_EQ(line.Transmit('x', k2400, 0), 0u);
  line.Close(false);
  char got[8];
  EXPECT_EQ(::read(fds[0], got, sizeof got), 3) << "closing writes what was gathered";
  ::close(fds[0]);
}

TEST(HostLineTest, APeerThatStopsReadingSlowsTheTransmitterInsteadOfGrowingWithoutEnd) {
  LinePair pair;
  uint64_t paused = 0;
  // Nobody reads and the loop never asks for a write, so the backlog grows until Transmit first
  // returns a wait. The bound keeps the test finite if that never happens.
  for (int i = 0; i < 100'000 && paused == 0; ++i) paused = pair.Line().Transmit('x', k2400, 0);
  // The link is not paced, so this wait comes from the backlog: a fixed millisecond, not a
  // character's time.
  EXPECT_EQ(paused, kMs);
  pair.Line().WriteGathered();
  EXPECT_FALSE(pair.PeerReceives().empty());
}

TEST(HostLineTest, ClosingWritesWhatIsGatheredAndEndsTheConnectionInOrder) {
  LinePair pair;
  pair.Line().Transmit('E', k2400, 0);
  pair.Line().Transmit('O', k2400, 0);
  // No WriteGathered comes first, so Close itself must send both bytes before it ends the
  // connection.
  pair.Line().Close(false);
  EXPECT_EQ(pair.PeerReceives(), "EO");
  EXPECT_EQ(pair.PeerReceives(), "") << "then the end of the connection";
  EXPECT_FALSE(pair.Line().Up());
}

}  // namespace
}  // namespace kelvor
