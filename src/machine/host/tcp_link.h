// TCP links: a connection made to a host, or taken from the first caller on a port, as a line's
// endpoint. Connections run with TCP_NODELAY: the protocol is a string of small turn-arounds, and
// each must leave at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "machine/host/line_endpoint.h"

namespace kelvor {

class TerminationSignals;

class SocketEndpoint final : public LineEndpoint {
 public:
  // Takes ownership of a connected, non-blocking socket.
  explicit SocketEndpoint(int fd) : fd_(fd) {}
  ~SocketEndpoint() override;
  SocketEndpoint(const SocketEndpoint&) = delete;
  SocketEndpoint& operator=(const SocketEndpoint&) = delete;

  int InputFd() const override { return fd_; }
  int OutputFd() const override { return fd_; }
  ssize_t Write(const uint8_t* bytes, size_t count) override;
  // Reads and drops what the peer sent and the program never took, then ends the connection in
  // order, so that the peer gets every byte this end sent rather than a reset.
  void Release(bool promptly) override;

 private:
  int fd_;
};

// Connects to `host` port `port`, trying each address the name has in turn. Returns null with
// the reason in `error` when no address answers within `timeout_ms`. A termination signal ends
// the attempt by throwing TerminationSignal.
std::unique_ptr<SocketEndpoint> ConnectTcp(const std::string& host, uint16_t port, int timeout_ms,
                                           TerminationSignals& signals, std::string& error);

// Listens on `host` (empty: every address) port `port` (0: a free port the host chooses), tells
// `listening` the port number once it listens, and waits for the first connection, for at most
// `timeout_ms` (negative: for ever). Returns null with the reason in `error` when it cannot
// listen or nobody called in time. A termination signal ends the wait by throwing
// TerminationSignal.
std::unique_ptr<SocketEndpoint> AcceptTcp(const std::string& host, uint16_t port,
                                          const std::function<void(uint16_t)>& listening,
                                          int timeout_ms, TerminationSignals& signals,
                                          std::string& error);

}  // namespace kelvor
