// One end of a simulated link running the protocol: a simulated PC's UART driver and port access
// layer, the program's records, a captured console, an in-memory data file and the Protocol.
// Everything but construction happens on the side's own program thread inside Simulation::Run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/pc/pc.h"
#include "machine/sim/wire_log.h"
#include "protocol/protocol.h"
#include "records/transfer_state.h"
#include "seriallink/fossil/fossil_access.h"
#include "seriallink/port_access.h"
#include "seriallink/uart/uart_driver.h"
#include "records/session_settings.h"
#include "records/session_state.h"
#include "support/captured_console.h"
#include "support/memory_dos_file.h"

namespace kelvor::test {

struct ProtocolSideOptions {
  bool ReceiveMode = false;
  int16_t BlockSize = 255;
  int32_t Rate = 2400;
  PortNumber Port = 1;
  bool Turbo = false;
};

// How long ReceiveFile goes on after the sequence ended, so that its last code leaves the
// machine: three characters at 300 bit/s.
inline constexpr int32_t kLastBytesLeaveMs = 100;

class ProtocolSide {
 public:
  ProtocolSide(Pc& pc, ProtocolSideOptions options);
  ~ProtocolSide();
  ProtocolSide(const ProtocolSide&) = delete;
  ProtocolSide& operator=(const ProtocolSide&) = delete;

  // Opens the port, raises DTR and RTS and waits up to a second for the other end's carrier, as
  // session control does before a transfer.
  void OpenPort();

  // Opens the port, then sends `content` under `file_name`; remembers when it ended.
  void SendFile(std::vector<uint8_t> content, std::string file_name = "DATA.BIN");
  // Opens the port, then receives into a fresh in-memory file; remembers when it ended.
  void ReceiveFile();
  // Puts `file` in place of the data file the next transfer uses (for failing files).
  void UseDataFile(std::unique_ptr<MemoryDosFile> file) { prepared_file_ = std::move(file); }

  Pc& Machine() { return pc_; }
  Protocol& Kelvor() { return protocol_; }
  ControlCodes& Codes() { return protocol_.Codes(); }
  BlockExchange& Blocks() { return protocol_.Blocks(); }
  PortAccess& Port() { return port_; }
  UartDriver& Uart() { return uart_; }
  SessionSettings& Settings() { return settings_; }
  SessionState& State() { return state_; }
  TransferState& Transfer() { return transfer_; }
  CapturedConsole& Screen() { return console_; }
  // The data file of the last transfer (what was received, or what was sent).
  const MemoryDosFile& File() const { return *file_; }
  // Virtual time at which the last SendFile or ReceiveFile returned.
  uint64_t EndedAt() const { return ended_at_; }

 private:
  void Prepare(std::vector<uint8_t> content);

  Pc& pc_;
  SessionSettings settings_;
  SessionState state_;
  TransferState transfer_;
  CapturedConsole console_;
  UartDriver uart_;
  FossilAccess fossil_;
  PortAccess port_;
  Protocol protocol_;
  MemoryDosFile* file_ = nullptr;
  std::unique_ptr<MemoryDosFile> prepared_file_;
  uint64_t ended_at_ = 0;
};

// What one end sent in one go: a control code or a block, gathered from the wire log.
struct WireMessage {
  sim::Direction Dir = sim::Direction::AToB;
  uint64_t StartNs = 0;        // the first byte starts leaving
  uint64_t EndNs = 0;          // the last byte has arrived
  std::vector<uint8_t> Bytes;  // as sent

  // "A>B GOO" for printable text, "A>B [CB 00 94 0C C9 00 00 02]" otherwise.
  std::string Describe() const;
};

// Bytes one end sent with less than `gap_ms` between one byte's start and the next form one
// message; both directions merged in order of their first byte.
std::vector<WireMessage> WireMessages(const sim::WireLog& log, uint64_t gap_ms = 50);
// The same, with the gap in nanoseconds (a turbo end's guard without a pace may be 0.3 ms).
std::vector<WireMessage> WireMessagesApart(const sim::WireLog& log, uint64_t gap_nanoseconds);
std::vector<std::string> Describe(const std::vector<WireMessage>& messages);
// The messages of one direction only.
std::vector<WireMessage> From(const std::vector<WireMessage>& messages, sim::Direction dir);

// Virtual nanoseconds as milliseconds, for messages and comparisons.
inline double Ms(uint64_t nanoseconds) {
  return static_cast<double>(nanoseconds) / 1e6;
}

// Deterministic pseudo-random file content.
std::vector<uint8_t> TestContent(std::size_t size, uint32_t seed = 7);

}  // namespace kelvor::test
