#include "machine/host/host_line.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "machine/host/monotonic_clock.h"

namespace kelvor {

namespace {

// What the line holds for the UART before it stops reading from the host.
constexpr size_t kInputLimitBytes = 4096;
// What may wait to be written before the UART's transmitter is slowed down to let the host
// catch up: a peer that stops reading must not make the program grow without end.
constexpr size_t kOutputBacklogBytes = 64 * 1024;
// A read takes at most kInputLimitBytes, and telnet answers no more than it read.
static_assert(HostLine::kMostPendingOutputBytes >= kOutputBacklogBytes + kInputLimitBytes);
constexpr uint64_t kBacklogPauseNanoseconds = kNanosecondsPerMillisecond;
// How often an I/O access may look for arrived bytes outside a sleep, and how often a device's
// modem inputs are asked for.
constexpr uint64_t kReadIntervalNanoseconds = 100'000;
constexpr uint64_t kModemSampleIntervalNanoseconds = 10 * kNanosecondsPerMillisecond;
// How long the last bytes of a run may take to leave at the end.
constexpr int kClosingWriteMilliseconds = 2000;

// How a peer's going away shows: the end of the line, not a fault of the host.
bool IsHangUp(int error) {
  return error == EPIPE || error == ECONNRESET || error == EIO || error == ENOTCONN;
}

}  // namespace

HostLine::HostLine(std::unique_ptr<LineEndpoint> endpoint, bool telnet)
    : endpoint_(std::move(endpoint)),
      telnet_(telnet && endpoint_ != nullptr),
      paced_(endpoint_ != nullptr && endpoint_->Paced()) {
  if (telnet_) codec_.Start(output_);
  // What the host refused the endpoint is told through the line's notice.
  if (endpoint_ != nullptr) {
    endpoint_->SetNotice([this](const std::string& what) {
      if (notice_) notice_(what);
    });
  }
}

HostLine::~HostLine() {
  Close(false);
}

uint64_t HostLine::Transmit(uint8_t value, const LineSettings& settings, uint64_t) {
  if (endpoint_ != nullptr && !output_broken_ && !closed_) {
    if (telnet_) {
      codec_.Encode(value, output_);
    } else {
      output_.push_back(value);
    }
  }
  if (paced_) return settings.FrameNanoseconds();
  return output_.size() > kOutputBacklogBytes ? kBacklogPauseNanoseconds : 0;
}

std::optional<uint64_t> HostLine::NextArrival(uint64_t now) {
  if (!input_.empty()) return now;
  return std::nullopt;
}

std::optional<LineByte> HostLine::Receive(uint64_t now) {
  if (input_.empty()) ReadIfDue(now);
  if (input_.empty()) return std::nullopt;
  const uint8_t value = input_.front();
  input_.pop_front();
  return LineByte{value, 0};
}

void HostLine::SetModemOutputs(bool dtr, bool rts, uint64_t) {
  rts_ = rts;
  if (endpoint_ != nullptr && !closed_) endpoint_->SetModemOutputs(dtr, rts);
}

ModemInputs HostLine::GetModemInputs(uint64_t now) {
  // A hang-up that has reached the host already is as good as a carrier drop on the wire.
  ReadIfDue(now);
  if (!Up()) return ModemInputs{};
  if (!sampled_before_ || now >= sampled_at_ + kModemSampleIntervalNanoseconds || now < sampled_at_) {
    modem_inputs_ = endpoint_->ReadModemInputs();
    has_modem_lines_ = modem_inputs_.has_value();
    sampled_at_ = now;
    sampled_before_ = true;
  }
  if (modem_inputs_) return *modem_inputs_;
  return ModemInputs{.Cts = true, .Dsr = true, .Ri = false, .Dcd = true};
}

std::optional<uint64_t> HostLine::NextInputChange(uint64_t now) {
  // A device's modem lines change without a byte to wake the machine: look at them regularly.
  if (!has_modem_lines_ || !Up()) return std::nullopt;
  return std::max(now, sampled_at_) + kModemSampleIntervalNanoseconds;
}

void HostLine::Configure(const LineSettings& settings, uint64_t) {
  if (endpoint_ != nullptr && !closed_) endpoint_->Configure(settings);
}

int HostLine::WatchedInputFd() const {
  if (endpoint_ == nullptr || closed_ || input_ended_ || !rts_ || input_.size() >= kInputLimitBytes) {
    return -1;
  }
  // Telnet answers what it reads; a peer that sends requests and reads nothing back is not read
  // from while the answers wait, so that what waits stays bounded. It loses the line, as the
  // protocol's own timeouts see nothing more arrive.
  if (telnet_ && output_.size() >= kOutputBacklogBytes) return -1;
  return endpoint_->InputFd();
}

int HostLine::WatchedOutputFd() const {
  if (endpoint_ == nullptr || closed_ || output_broken_ || output_.empty()) return -1;
  return endpoint_->OutputFd();
}

void HostLine::ReadIfDue(uint64_t now) {
  if (read_before_ && now >= last_read_ && now - last_read_ < kReadIntervalNanoseconds) return;
  last_read_ = now;
  read_before_ = true;
  ReadAvailable();
}

bool HostLine::ReadAvailable() {
  const int fd = WatchedInputFd();
  if (fd < 0) return false;
  std::array<uint8_t, kInputLimitBytes> buffer;
  const size_t room = kInputLimitBytes - input_.size();
  ssize_t got;
  do {
    got = ::read(fd, buffer.data(), room);
  } while (got < 0 && errno == EINTR);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  if (got < 0 && !IsHangUp(errno)) {
    Fail(std::string("read: ") + std::strerror(errno));
    return true;
  }
  if (got <= 0) {
    // The end of input, a hang-up or a reset: the link is down once what came before is taken.
    input_ended_ = true;
    // A link without modem lines has no other way down: that is what its carrier's loss means.
    if (trouble_.empty() && !endpoint_->ReadModemInputs()) {
      trouble_ = "the peer closed the connection";
    }
    return true;
  }
  const std::span<const uint8_t> bytes(buffer.data(), static_cast<size_t>(got));
  if (telnet_) {
    codec_.Decode(bytes, input_, output_);
  } else {
    input_.insert(input_.end(), bytes.begin(), bytes.end());
  }
  return true;
}

void HostLine::WriteGathered() {
  if (endpoint_ == nullptr || closed_) return;
  endpoint_->Settle();
  WritePending();
}

void HostLine::WritePending() {
  while (WatchedOutputFd() >= 0) {
    const ssize_t written = endpoint_->Write(output_.data(), output_.size());
    if (written > 0) {
      output_.erase(output_.begin(), output_.begin() + written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      if (written < 0 && !IsHangUp(errno)) {
        Fail(std::string("write: ") + std::strerror(errno));
        return;
      }
      // The peer is gone: what was to be sent cannot arrive. The carrier goes once the input,
      // which the next access reads, has ended too: what the peer sent before is still due.
      output_broken_ = true;
      output_.clear();
      read_before_ = false;
    }
  }
}

void HostLine::Fail(const std::string& reason) {
  if (input_ended_ && output_broken_) return;
  input_ended_ = true;
  output_broken_ = true;
  output_.clear();
  trouble_ = reason;
}

bool HostLine::Up() const {
  return endpoint_ != nullptr && !closed_ && !(input_ended_ && input_.empty());
}

void HostLine::Close(bool promptly) {
  if (closed_) return;
  if (endpoint_ != nullptr) {
    WriteGathered();
    if (!promptly) {
      const uint64_t give_up = MonotonicMilliseconds() + kClosingWriteMilliseconds;
      while (WatchedOutputFd() >= 0) {
        const uint64_t now = MonotonicMilliseconds();
        if (now >= give_up) break;
        pollfd watch{WatchedOutputFd(), POLLOUT, 0};
        ::poll(&watch, 1, static_cast<int>(give_up - now));
        WritePending();
      }
    }
    endpoint_->Release(promptly);
  }
  closed_ = true;
  output_.clear();
}

}  // namespace kelvor
