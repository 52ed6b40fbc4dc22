// A UART's line on the host: a serial device, a TCP connection or the standard streams, through a
// LineEndpoint. Bytes the UART sends are gathered and written when the machine next sleeps, so a
// block leaves in one write; bytes that arrive are read when the machine sleeps and, without a
// sleep, at the machine's I/O accesses, so the program sees them as soon as a PC would have.
//
// Carrier: a device with modem lines reports its own; any other link has carrier, DSR and CTS
// while it is up. It goes down when its input ends (the peer closed, hung up, end of file), once
// the bytes that came before the end have all been taken.
//
// Flow control: while the UART holds RTS low the line reads nothing more from the host, so the
// host's own flow control holds the peer back and nothing is lost.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "machine/host/line_endpoint.h"
#include "machine/host/telnet_codec.h"
#include "machine/pc/line.h"

namespace kelvor {

class HostLine final : public Line {
 public:
  // A line over `endpoint`. A null endpoint is a link that never came up (a connect that
  // failed): no carrier, and what is sent vanishes.
  HostLine(std::unique_ptr<LineEndpoint> endpoint, bool telnet);
  ~HostLine() override;
  HostLine(const HostLine&) = delete;
  HostLine& operator=(const HostLine&) = delete;

  // --- Line ---
  uint64_t Transmit(uint8_t value, const LineSettings& settings, uint64_t now) override;
  std::optional<uint64_t> NextArrival(uint64_t now) override;
  std::optional<LineByte> Receive(uint64_t now) override;
  void SetModemOutputs(bool dtr, bool rts, uint64_t now) override;
  ModemInputs GetModemInputs(uint64_t now) override;
  std::optional<uint64_t> NextInputChange(uint64_t now) override;
  void Configure(const LineSettings& settings, uint64_t now) override;
  std::string Trouble() const override { return trouble_; }

  // --- For the host's sleep ---
  // The descriptor to watch for reading, or -1 while the line takes no input (RTS low, its
  // buffer full, its input ended).
  int WatchedInputFd() const;
  // The descriptor to watch for writing, or -1 while nothing waits to be written.
  int WatchedOutputFd() const;
  // Reads what has arrived, without blocking. True when something came: bytes, or the end.
  bool ReadAvailable();
  // Brings the device's settings up to date and writes what is gathered, as far as the host
  // takes it without blocking.
  void WriteGathered();
  // From now on bytes leave at once: the run is ending on a signal.
  void StopPacing() { paced_ = false; }
  // The host failed this line (`reason`): it is down for good, its carrier lost, and the reason
  // is what Trouble says from now on.
  void Fail(const std::string& reason);
  // Where a host error on this line is told (standard error, with the port's name): a failure
  // of its endpoint's that does not end it (one that does is the line's Trouble).
  void SetNotice(std::function<void(const std::string&)> notice) { notice_ = std::move(notice); }

  // What waits to be written to the host: data, and telnet's answers to the peer.
  std::size_t PendingOutputBytes() const { return output_.size(); }
  // What waits for the UART to take it.
  std::size_t PendingInputBytes() const { return input_.size(); }
  // The most that can wait to be written while a peer sends and reads nothing back.
  static constexpr std::size_t kMostPendingOutputBytes = 64 * 1024 + 4096;

  // Connected, and its input not ended (or not all of what came before the end taken).
  bool Up() const;
  const LineEndpoint* Endpoint() const { return endpoint_.get(); }

  // Ends the line: writes what is gathered (waiting a little for the host to take it, unless
  // `promptly`), then releases the endpoint. Later calls do nothing; the destructor calls it.
  void Close(bool promptly);

 private:
  void ReadIfDue(uint64_t now);
  void WritePending();

  std::unique_ptr<LineEndpoint> endpoint_;
  std::string trouble_;
  std::function<void(const std::string&)> notice_;
  bool telnet_;
  TelnetCodec codec_;
  bool paced_;
  bool rts_ = false;
  bool input_ended_ = false;
  bool output_broken_ = false;
  bool closed_ = false;
  std::deque<uint8_t> input_;
  std::vector<uint8_t> output_;
  uint64_t last_read_ = 0;
  bool read_before_ = false;
  // The device's modem inputs as last sampled, and when.
  std::optional<ModemInputs> modem_inputs_;
  bool has_modem_lines_ = false;
  uint64_t sampled_at_ = 0;
  bool sampled_before_ = false;
};

}  // namespace kelvor
