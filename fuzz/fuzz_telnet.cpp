// A telnet peer that sends whatever the fuzzer's input says, over and over, and never reads what
// the line answers: the decoder answers no more than it reads, and the line stops reading while
// its answers wait, so that what it holds stays bounded however long the peer goes on.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "machine/host/host_line.h"
#include "machine/host/line_endpoint.h"
#include "machine/host/telnet_codec.h"

namespace {

// The line's own end of a socket pair whose far end never reads: every write finds it full.
class UnreadEndpoint final : public kelvor::LineEndpoint {
 public:
  explicit UnreadEndpoint(int fd) : fd_(fd) {}
  ~UnreadEndpoint() override { ::close(fd_); }
  int InputFd() const override { return fd_; }
  int OutputFd() const override { return fd_; }
  ssize_t Write(const uint8_t*, size_t) override {
    errno = EAGAIN;
    return -1;
  }

 private:
  int fd_;
};

constexpr std::size_t kRounds = 8;

}  // namespace

using kelvor::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0 || size > 4096) return 0;
  const std::span<const uint8_t> input(data, size);

  // The decoder alone: never more answers or data than bytes it was given (a command split
  // between two reads is answered when its last byte comes).
  kelvor::TelnetCodec codec;
  std::vector<uint8_t> offers;
  codec.Start(offers);
  std::deque<uint8_t> decoded;
  std::vector<uint8_t> replies;
  for (std::size_t round = 1; round <= 4; ++round) {
    codec.Decode(input, decoded, replies);
    Require(replies.size() <= round * input.size());
    Require(decoded.size() <= round * input.size());
  }

  // What the peer writes: the input over and over, in writes as large as a socket takes.
  std::vector<uint8_t> stream;
  while (stream.size() < 16 * 1024) stream.insert(stream.end(), input.begin(), input.end());

  // The line: the peer writes its input again and again while the line reads and the UART takes
  // the data; what waits to be written never passes the line's bound.
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  {
    kelvor::HostLine line(std::make_unique<UnreadEndpoint>(pair[0]), true);
    line.SetModemOutputs(true, true, 0);
    uint64_t now = 0;
    for (std::size_t round = 0; round < kRounds; ++round) {
      for (int writes = 0; writes < 4; ++writes) {
        if (::write(pair[1], stream.data(), stream.size()) <= 0) break;
      }
      for (int reads = 0; reads < 64 && line.ReadAvailable(); ++reads) {
        while (line.Receive(now += 100'000)) {
        }
      }
      line.WriteGathered();
      Require(line.PendingOutputBytes() <= kelvor::HostLine::kMostPendingOutputBytes);
      Require(line.PendingInputBytes() <= 4096);
    }
    line.Close(true);
  }
  ::close(pair[1]);
  return 0;
}
