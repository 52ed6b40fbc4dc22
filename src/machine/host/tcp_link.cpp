#include "machine/host/tcp_link.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "machine/host/monotonic_clock.h"
#include "machine/host/termination_signals.h"

namespace kelvor {

namespace {

class AddressList {
 public:
  AddressList(const char* host, uint16_t port, bool passive, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    const std::string service = std::to_string(port);
    const int result = ::getaddrinfo(host, service.c_str(), &hints, &list_);
    if (result != 0) {
      error = ::gai_strerror(result);
      list_ = nullptr;
    }
  }
  ~AddressList() {
    if (list_ != nullptr) ::freeaddrinfo(list_);
  }
  AddressList(const AddressList&) = delete;
  AddressList& operator=(const AddressList&) = delete;
  const addrinfo* begin() const { return list_; }

 private:
  addrinfo* list_ = nullptr;
};

void SetNoDelay(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Waits until `fd` shows `events`, a termination signal arrives (thrown), or `timeout_ms` pass
// (-1: no limit). True when the descriptor is ready.
bool PollFor(int fd, short events, int timeout_ms, TerminationSignals& signals) {
  const uint64_t give_up =
      timeout_ms < 0 ? 0 : MonotonicMilliseconds() + static_cast<uint64_t>(timeout_ms);
  while (true) {
    signals.ThrowIfCaught();
    int wait = -1;
    if (timeout_ms >= 0) {
      const uint64_t now = MonotonicMilliseconds();
      if (now >= give_up) return false;
      wait = static_cast<int>(give_up - now);
    }
    std::array<pollfd, 2> watch{{{fd, events, 0}, {signals.Fd(), POLLIN, 0}}};
    const int ready = ::poll(watch.data(), watch.size(), wait);
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0 && watch[0].revents != 0) return true;
  }
}

}  // namespace

SocketEndpoint::~SocketEndpoint() {
  Release(false);
}

ssize_t SocketEndpoint::Write(const uint8_t* bytes, size_t count) {
  return ::send(fd_, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void SocketEndpoint::Release(bool) {
  if (fd_ < 0) return;
  // Unread bytes at close would make the host answer with a reset, which may cost the peer the
  // last bytes this end sent.
  // A peer that keeps sending is not waited for: what it sends after this much is its loss.
  constexpr int kDiscardReads = 16;
  std::array<uint8_t, 4096> discard;
  for (int read = 0; read < kDiscardReads; ++read) {
    if (::recv(fd_, discard.data(), discard.size(), MSG_DONTWAIT) <= 0) break;
  }
  ::shutdown(fd_, SHUT_WR);
  ::close(fd_);
  fd_ = -1;
}

std::unique_ptr<SocketEndpoint> ConnectTcp(const std::string& host, uint16_t port, int timeout_ms,
                                           TerminationSignals& signals, std::string& error) {
  AddressList addresses(host.c_str(), port, false, error);
  error = error.empty() ? "no address" : error;
  for (const addrinfo* address = addresses.begin(); address != nullptr;
       address = address->ai_next) {
    const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            address->ai_protocol);
    if (fd < 0) {
      error = std::strerror(errno);
      continue;
    }
    int result = ::connect(fd, address->ai_addr, address->ai_addrlen);
    if (result != 0 && errno == EINPROGRESS) {
      try {
        if (PollFor(fd, POLLOUT, timeout_ms, signals)) {
          int failure = 0;
          socklen_t size = sizeof failure;
          if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) != 0) failure = errno;
          errno = failure;
          result = failure == 0 ? 0 : -1;
        } else {
          errno = ETIMEDOUT;
        }
      } catch (...) {
        ::close(fd);
        throw;
      }
    }
    if (result == 0) {
      SetNoDelay(fd);
      return std::make_unique<SocketEndpoint>(fd);
    }
    error = std::strerror(errno);
    ::close(fd);
  }
  return nullptr;
}

namespace {

// A socket listening on `host`'s addresses at `port` (every address, IPv6 first, when `host` is
// empty: on a host with IPv6 the "any" address takes IPv4 callers too); -1 with `error` set when
// none could be had.
int OpenListener(const std::string& host, uint16_t port, std::string& error) {
  AddressList addresses(host.empty() ? nullptr : host.c_str(), port, true, error);
  for (int pass = 0; pass < 2; ++pass) {
    for (const addrinfo* address = addresses.begin(); address != nullptr;
         address = address->ai_next) {
      const bool v6 = address->ai_family == AF_INET6;
      if (host.empty() && (pass == 0) != v6) continue;
      const int fd =
          ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
      if (fd < 0) {
        error = std::strerror(errno);
        continue;
      }
      const int on = 1;
      const int off = 0;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      if (v6 && host.empty()) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
      if (::bind(fd, address->ai_addr, address->ai_addrlen) != 0 || ::listen(fd, 1) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        continue;
      }
      return fd;
    }
    if (!host.empty()) break;
  }
  return -1;
}

// The port `listener` is bound to, to be announced to whoever is to call: never a port 0 that
// nobody can reach.
std::optional<uint16_t> BoundPort(int listener, std::string& error) {
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
    error = std::string("cannot tell the port listened on: ") + std::strerror(errno);
    return std::nullopt;
  }
  return bound.ss_family == AF_INET6
             ? ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port)
             : ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
}

// The first caller's connection, waited for at most `timeout_ms` (-1: for ever); -1 with `error`
// set when none came or taking one failed. A termination signal throws from the wait.
int WaitForCaller(int listener, int timeout_ms, TerminationSignals& signals, std::string& error) {
  const uint64_t give_up = MonotonicMilliseconds() + static_cast<uint64_t>(std::max(timeout_ms, 0));
  for (;;) {
    int left = -1;
    if (timeout_ms >= 0) {
      const uint64_t now = MonotonicMilliseconds();
      left = now >= give_up ? 0 : static_cast<int>(give_up - now);
    }
    if (!PollFor(listener, POLLIN, left, signals)) {
      const bool late = timeout_ms >= 0 && MonotonicMilliseconds() >= give_up;
      error = late ? "nobody called within " + std::to_string((timeout_ms + 999) / 1000) + " s"
                   : std::string(std::strerror(errno));
      return -1;
    }
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (connection >= 0) return connection;
    // A caller that went away before it was taken, or a signal: wait for the next one. Any
    // other failure (no descriptors or memory left) would fail again at once, for ever.
    if (errno != ECONNABORTED && errno != EPROTO && errno != EINTR && errno != EAGAIN &&
        errno != EWOULDBLOCK) {
      error = std::strerror(errno);
      return -1;
    }
  }
}

}  // namespace

std::unique_ptr<SocketEndpoint> AcceptTcp(const std::string& host, uint16_t port,
                                          const std::function<void(uint16_t)>& listening,
                                          int timeout_ms, TerminationSignals& signals,
                                          std::string& error) {
  const int listener = OpenListener(host, port, error);
  if (listener < 0) return nullptr;
  int connection = -1;
  try {
    if (const std::optional<uint16_t> bound = BoundPort(listener, error)) {
      listening(*bound);
      connection = WaitForCaller(listener, timeout_ms, signals, error);
    }
  } catch (...) {
    ::close(listener);
    throw;
  }
  ::close(listener);
  if (connection < 0) return nullptr;
  SetNoDelay(connection);
  return std::make_unique<SocketEndpoint>(connection);
}

}  // namespace kelvor
