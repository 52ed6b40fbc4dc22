// kelvor-relay: a byte relay between two links that damages what passes at seeded rates, for
// end-to-end runs of two Kelvor processes over a bad line: each byte may be changed, lost, or
// followed by a noise byte, and every byte is held back for a while. Each damage is told on
// standard error as it happens ("corrupt", "drop", "insert" and the direction). The line may also
// end at a chosen moment of a run: once N bytes have passed from A to B (or from B to A with
// --towards-a), it closes both links (--close-after N), or it falls silent, passing nothing more
// either way while both links stay up (--silent-after N). Either is told as "closed" or
// "silent" on standard error. For a crossing of the two openings, --cross-openings US holds the
// first three bytes of each way until both have come, then passes A's on, and B's US
// microseconds later (--cross-b-first: B's first). --garble-at N changes exactly the Nth byte
// of the counted direction (A to B, or B to A with --towards-a), told as "garble".
//
//   kelvor-relay [--seed N] [--corrupt P] [--drop P] [--insert P] [--delay-ms D]
//                [--close-after N | --silent-after N] [--towards-a]
//                [--cross-openings US [--cross-b-first]] [--garble-at N] A B
//
// A and B: listen:HOST:PORT (take one caller; the port chosen is told as "listening on port N"),
// tcp:HOST:PORT (connect), or the path of a terminal device (opened raw). Ends when either link
// ends, or when it is told to.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>

#include "machine/sim/random.h"
#include "number_arguments.h"

namespace {

constexpr int kUsageStatus = 2;
const char kUsage[] =
    "usage: kelvor-relay [--seed N] [--corrupt P] [--drop P] [--insert P] [--delay-ms D]\n"
    "                    [--close-after N | --silent-after N] [--towards-a]\n"
    "                    [--cross-openings US [--cross-b-first]] [--garble-at N] A B\n"
    "  A, B: listen:HOST:PORT, tcp:HOST:PORT or a terminal device's path\n";

struct Options {
  uint64_t Seed = 1;
  double Corrupt = 0;
  double Drop = 0;
  double Insert = 0;
  uint64_t DelayMs = 0;
  // The two openings crossed on purpose: the first kOpeningBytes each way are held until both
  // have come, then A>B goes, and B>A CrossMicroseconds later (or the other way round).
  bool CrossOpenings = false;
  uint64_t CrossMicroseconds = 0;
  bool CrossBFirst = false;
  // Garbles exactly the byte at this position (from 1) of the counted direction; 0: none.
  uint64_t GarbleAt = 0;
  // The line's end: after this many bytes passed in the counted direction (A to B, or B to A
  // when TowardsA), closed or silent.
  enum class Ending : uint8_t { None, Close, Silence } End = Ending::None;
  uint64_t EndAfterBytes = 0;
  bool TowardsA = false;
  std::string Ends[2];
};

uint64_t NowUs() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}
constexpr std::size_t kOpeningBytes = 3;
constexpr uint64_t kHeldUntilBoth = UINT64_MAX;

sockaddr_in Address(const std::string& host_port) {
  const auto colon = host_port.rfind(':');
  if (colon == std::string::npos) throw std::invalid_argument("no port in " + host_port);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  const std::optional<uint64_t> port = kelvor::tools::ParseWholeNumber(host_port.substr(colon + 1));
  if (!port || *port > 65535) throw std::invalid_argument("no port number in " + host_port);
  address.sin_port = htons(static_cast<uint16_t>(*port));
  if (::inet_pton(AF_INET, host_port.substr(0, colon).c_str(), &address.sin_addr) != 1) {
    throw std::invalid_argument("not an IPv4 address: " + host_port);
  }
  return address;
}

int Open(const std::string& endpoint) {
  if (endpoint.rfind("listen:", 0) == 0) {
    sockaddr_in address = Address(endpoint.substr(7));
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0) {
      throw std::runtime_error(endpoint + ": " + std::strerror(errno));
    }
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    std::fprintf(stderr, "listening on port %u\n", ntohs(address.sin_port));
    const int fd = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    if (fd < 0) throw std::runtime_error(endpoint + ": " + std::strerror(errno));
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
  }
  if (endpoint.rfind("tcp:", 0) == 0) {
    sockaddr_in address = Address(endpoint.substr(4));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error(endpoint + ": " + std::strerror(errno));
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
  }
  const int fd = ::open(endpoint.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(endpoint + ": " + std::strerror(errno));
  termios settings{};
  if (::tcgetattr(fd, &settings) == 0) {
    ::cfmakeraw(&settings);
    ::tcsetattr(fd, TCSANOW, &settings);
  }
  return fd;
}

struct Held {
  uint64_t DueUs = 0;
  uint8_t Byte = 0;
};

int Relay(const Options& options) {
  const std::array<int, 2> fds{Open(options.Ends[0]), Open(options.Ends[1])};
  std::fprintf(stderr, "relaying\n");
  // Each direction draws from its own stream, as the simulated cable's do.
  kelvor::sim::Random seeds(options.Seed);
  std::array<kelvor::sim::Random, 2> chance{kelvor::sim::Random(seeds.Next()),
                                            kelvor::sim::Random(seeds.Next())};
  std::array<std::deque<Held>, 2> held;  // [from]: on its way to the other end
  const char* names[2] = {"A>B", "B>A"};
  // Bytes handed on in the counted direction, and whether the line has fallen silent.
  const int counted = options.TowardsA ? 1 : 0;
  uint64_t passed = 0;
  bool silent = false;
  std::array<bool, 2> open{true, true};
  // Bytes read from each end so far, and whether the openings are still held.
  std::array<uint64_t, 2> seen{0, 0};
  bool crossing = options.CrossOpenings;
  // What went each way, told as the relay ends, so that a script can place an end in a run.
  std::array<uint64_t, 2> total{0, 0};
  const auto tell_passed = [&] {
    std::fprintf(stderr, "passed A>B %llu B>A %llu\n", static_cast<unsigned long long>(total[0]),
                 static_cast<unsigned long long>(total[1]));
  };
  const auto ended = [&] {
    return options.End != Options::Ending::None && passed >= options.EndAfterBytes;
  };
  const auto end_line = [&]() -> bool {  // true: the relay is done
    if (options.End == Options::Ending::Close) {
      std::fprintf(stderr, "closed after %llu bytes\n", static_cast<unsigned long long>(passed));
      tell_passed();
      ::close(fds[0]);
      ::close(fds[1]);
      return true;
    }
    if (!silent) {
      std::fprintf(stderr, "silent after %llu bytes\n", static_cast<unsigned long long>(passed));
    }
    silent = true;
    held[0].clear();
    held[1].clear();
    return false;
  };
  if (ended() && end_line()) return 0;
  for (;;) {
    if (crossing && seen[0] >= kOpeningBytes && seen[1] >= kOpeningBytes) {
      crossing = false;
      const uint64_t release = NowUs();
      const int first = options.CrossBFirst ? 1 : 0;
      for (int from = 0; from < 2; ++from) {
        const uint64_t at = release + (from == first ? 0 : options.CrossMicroseconds);
        for (Held& byte : held[static_cast<size_t>(from)]) {
          if (byte.DueUs == kHeldUntilBoth) byte.DueUs = at;
        }
      }
      std::fprintf(stderr, "openings released, %s first, the other %llu us later\n",
                   names[first], static_cast<unsigned long long>(options.CrossMicroseconds));
    }
    const uint64_t now = NowUs();
    int64_t timeout = -1;  // microseconds
    for (int from = 0; from < 2; ++from) {
      std::deque<Held>& queue = held[static_cast<size_t>(from)];
      // What is due goes in one write (a byte a write would meet the network's small-packet
      // delays), never past the line's end.
      std::string due;
      while (due.size() < queue.size() && queue[due.size()].DueUs <= now &&
             (from != counted || options.End == Options::Ending::None ||
              passed + due.size() < options.EndAfterBytes)) {
        due += static_cast<char>(queue[due.size()].Byte);
      }
      std::size_t written = 0;
      while (written < due.size()) {
        const ssize_t took =
            ::write(fds[static_cast<size_t>(1 - from)], due.data() + written, due.size() - written);
        if (took < 0 && errno == EINTR) continue;
        if (took <= 0) {
          tell_passed();
          return 0;
        }
        written += static_cast<std::size_t>(took);
      }
      queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(due.size()));
      if (from == counted) passed += due.size();
      total[static_cast<size_t>(from)] += due.size();
      if (ended()) {
        if (end_line()) return 0;
        continue;
      }
      if (!queue.empty()) {
        if (queue.front().DueUs != kHeldUntilBoth) {
          const int64_t wait = static_cast<int64_t>(queue.front().DueUs - now);
          timeout = timeout < 0 ? wait : std::min(timeout, wait);
        }
      }
    }
    std::array<pollfd, 2> watch{{{open[0] ? fds[0] : -1, POLLIN, 0},
                                 {open[1] ? fds[1] : -1, POLLIN, 0}}};
    const timespec span{static_cast<time_t>(timeout / 1'000'000),
                        static_cast<long>(timeout % 1'000'000) * 1000};
    if (::ppoll(watch.data(), 2, timeout < 0 ? nullptr : &span, nullptr) < 0 && errno != EINTR) {
      return 1;
    }
    for (int from = 0; from < 2; ++from) {
      if (watch[static_cast<size_t>(from)].revents == 0) continue;
      std::array<uint8_t, 4096> buffer;
      const ssize_t got = ::read(fds[static_cast<size_t>(from)], buffer.data(), buffer.size());
      if (got <= 0) {
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // That link ended. A silent line does not pass that on either: the other end is left
        // to find out by its own waits, and the relay ends with it.
        open[static_cast<size_t>(from)] = false;
        if (silent && open[static_cast<size_t>(1 - from)]) continue;
        tell_passed();
        return 0;
      }
      if (silent) continue;  // read and dropped: nothing passes a silent line
      const uint64_t arrived = NowUs();
      const uint64_t due = arrived + options.DelayMs * 1000;
      kelvor::sim::Random& random = chance[static_cast<size_t>(from)];
      for (ssize_t i = 0; i < got; ++i) {
        uint8_t byte = buffer[static_cast<size_t>(i)];
        const bool corrupt = random.Unit() < options.Corrupt;
        const uint8_t mask = static_cast<uint8_t>(1 + random.Next() % 255);
        const bool drop = random.Unit() < options.Drop;
        const bool insert = random.Unit() < options.Insert;
        const uint8_t noise = random.Byte();
        ++seen[static_cast<size_t>(from)];
        if (from == counted && seen[static_cast<size_t>(from)] == options.GarbleAt) {
          byte = static_cast<uint8_t>(byte ^ 0x5A);
          std::fprintf(stderr, "garble %s byte %llu\n", names[from],
                       static_cast<unsigned long long>(options.GarbleAt));
        }
        if (corrupt) {
          byte = static_cast<uint8_t>(byte ^ mask);
          std::fprintf(stderr, "corrupt %s\n", names[from]);
        }
        if (drop) {
          std::fprintf(stderr, "drop %s\n", names[from]);
        } else {
          const bool hold = crossing && seen[static_cast<size_t>(from)] <= kOpeningBytes;
          held[static_cast<size_t>(from)].push_back({hold ? kHeldUntilBoth : due, byte});
        }
        if (insert) {
          held[static_cast<size_t>(from)].push_back({due, noise});
          std::fprintf(stderr, "insert %s\n", names[from]);
        }
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int ends = 0;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string name = argv[i];
      auto value = [&]() -> std::string {
        if (i + 1 >= argc) throw std::invalid_argument(name + " needs a value");
        return argv[++i];
      };
      const auto whole = [&] {
        const std::string text = value();
        const std::optional<uint64_t> number = kelvor::tools::ParseWholeNumber(text);
        if (!number) throw std::invalid_argument(name + " needs a whole number, not " + text);
        return *number;
      };
      const auto probability = [&] {
        const std::string text = value();
        const std::optional<double> number = kelvor::tools::ParseDecimal(text);
        if (!number || !(*number >= 0 && *number <= 1)) {
          throw std::invalid_argument(name + " needs a probability from 0 to 1, not " + text);
        }
        return *number;
      };
      if (name == "--seed") {
        options.Seed = whole();
      } else if (name == "--corrupt") {
        options.Corrupt = probability();
      } else if (name == "--drop") {
        options.Drop = probability();
      } else if (name == "--insert") {
        options.Insert = probability();
      } else if (name == "--delay-ms") {
        options.DelayMs = whole();
      } else if (name == "--close-after" || name == "--silent-after") {
        if (options.End != Options::Ending::None) {
          throw std::invalid_argument("only one of --close-after and --silent-after");
        }
        options.End = name == "--close-after" ? Options::Ending::Close : Options::Ending::Silence;
        options.EndAfterBytes = whole();
      } else if (name == "--cross-openings") {
        options.CrossOpenings = true;
        options.CrossMicroseconds = whole();
      } else if (name == "--cross-b-first") {
        options.CrossBFirst = true;
      } else if (name == "--garble-at") {
        options.GarbleAt = whole();
      } else if (name == "--towards-a") {
        options.TowardsA = true;
      } else if (ends < 2 && !name.empty() && name[0] != '-') {
        options.Ends[ends++] = name;
      } else {
        throw std::invalid_argument("unknown argument " + name);
      }
    }
    if (ends != 2) throw std::invalid_argument("two links are needed");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kelvor-relay: %s\n%s", error.what(), kUsage);
    return kUsageStatus;
  }
  std::setvbuf(stderr, nullptr, _IOLBF, 0);
  try {
    return Relay(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kelvor-relay: %s\n", error.what());
    return 1;
  }
}
