/*
 * Runs one end of a transfer on a simulated PC and turns the wire log into messages a test can
 * compare. SendFile and ReceiveFile both open the port, install the data file through Prepare, run
 * the protocol and note the time it ended, even when it throws. The grouping functions work on the
 * log alone and need no ProtocolSide.
 */
#include "support/protocol_side.h"

#include <algorithm>
#include <cstdio>

namespace kelvor::test {

// The options are copied in after port_ and protocol_ are constructed, so those constructors still
// see the default settings.
ProtocolSide::ProtocolSide(Pc& pc, ProtocolSideOptions options)
    : pc_(pc),
      uart_(pc),
      fossil_(pc, console_),
      port_(pc, uart_, fossil_, settings_),
      protocol_(port_, console_, settings_, state_, transfer_) {
  settings_.Port = options.Port;
  settings_.BaudRate = options.Rate;
  settings_.BlockSize = options.BlockSize;
  settings_.ReceiveMode = options.ReceiveMode;
  settings_.Turbo = options.Turbo;
  settings_.CarrierCheck = true;
}

ProtocolSide::~ProtocolSide() = default;

void ProtocolSide::OpenPort() {
  uart_.UartInit();
  if (!port_.PortOpen(settings_.Port, settings_.BaudRate)) {
    throw std::runtime_error("ProtocolSide: the port did not open");
  }
  const auto port = static_cast<uint16_t>(settings_.Port);
  uart_.UartSetDtr(port, true);
  uart_.UartSetRts(port, true);
  // Waits in steps of 1 ms, at most 1000 of them. Running out of time is no error: the transfer
  // then starts without carrier.
  for (int waited = 0; waited < 1000 && !port_.CarrierPresent(settings_.Port); ++waited) {
    port_.Wait(1);
  }
  port_.PortPurgeInput(settings_.Port);
  port_.PortPurgeOutput(settings_.Port);
}

// A file given to UseDataFile wins over content and serves one transfer, since the move empties
// prepared_file_. file_ does not own the file and must be taken before ownership passes to
// state_.DataFile.
void ProtocolSide::Prepare(std::vector<uint8_t> content) {
  std::unique_ptr<MemoryDosFile> file = std::move(prepared_file_);
  if (!file) file = std::make_unique<MemoryDosFile>(std::move(content));
  file_ = file.get();
  state_.DataFile = std::move(file);
  transfer_.TransferComplete = false;
}

void ProtocolSide::SendFile(std::vector<uint8_t> content, std::string file_name) {
  OpenPort();
  Prepare(std::move(content));
  state_.CurrentFileName = std::move(file_name);
  try {
    protocol_.SendFile();
  } catch (...) {
    ended_at_ = pc_.Now();
    throw;
  }
  ended_at_ = pc_.Now();
}

void ProtocolSide::ReceiveFile() {
  OpenPort();
  Prepare({});
  try {
    protocol_.ReceiveFile();
  } catch (...) {
    ended_at_ = pc_.Now();
    throw;
  }
  // Taken before the final wait, so EndedAt does not include those extra milliseconds.
  ended_at_ = pc_.Now();
  // What the sequence sent last is still leaving, as a program's port close would let it.
  pc_.Wait(kLastBytesLeaveMs);
}

// A single byte outside 0x20 to 0x7E turns the whole message into hex: 47 4F 4F gives "GOO", but
// 47 00 gives "[47 00]".
std::string WireMessage::Describe() const {
  std::string text = Dir == sim::Direction::AToB ? "A>B " : "B>A ";
  const bool printable =
      std::all_of(Bytes.begin(), Bytes.end(), [](uint8_t b) { return b >= 0x20 && b < 0x7F; });
  if (printable) {
    text.append(Bytes.begin(), Bytes.end());
    return text;
  }
  text += "[";
  for (std::size_t i = 0; i < Bytes.size(); ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", Bytes[i]);
    if (i > 0) text += " ";
    text += hex;
  }
  return text + "]";
}

std::vector<WireMessage> WireMessages(const sim::WireLog& log, uint64_t gap_ms) {
  return WireMessagesApart(log, gap_ms * kNanosecondsPerMillisecond);
}

// Each direction is grouped by itself, so that crossing traffic does not split a message. Inserted
// bytes are skipped because neither end sent them. The gap runs from start to start: with 50 ms,
// bytes starting at 0, 4 and 60 ms form two messages, as 60 - 4 reaches the gap.
std::vector<WireMessage> WireMessagesApart(const sim::WireLog& log, uint64_t gap) {
  std::vector<WireMessage> messages;
  for (const sim::Direction dir : {sim::Direction::AToB, sim::Direction::BToA}) {
    WireMessage* open = nullptr;
    uint64_t last_start = 0;
    std::vector<WireMessage> these;
    for (const sim::WireEntry& entry : log.Entries()) {
      if (entry.Dir != dir || entry.Fault == sim::WireFault::Inserted) continue;
      if (open == nullptr || entry.SentAt - last_start >= gap) {
        // This may move the vector's elements, so open is set again right after it.
        these.push_back(WireMessage{dir, entry.SentAt, entry.ArrivesAt, {}});
        open = &these.back();
      }
      open->Bytes.push_back(entry.Sent);
      open->EndNs = entry.ArrivesAt;
      last_start = entry.SentAt;
    }
    messages.insert(messages.end(), these.begin(), these.end());
  }
  // Being stable, the sort keeps A to B first when two messages start together.
  std::stable_sort(
      messages.begin(), messages.end(),
      [](const WireMessage& x, const WireMessage& y) { return x.StartNs < y.StartNs; });
  return messages;
}

std::vector<std::string> Describe(const std::vector<WireMessage>& messages) {
  std::vector<std::string> lines;
  for (const WireMessage& message : messages) lines.push_back(message.Describe());
  return lines;
}

std::vector<WireMessage> From(const std::vector<WireMessage>& messages, sim::Direction dir) {
  std::vector<WireMessage> these;
  for (const WireMessage& message : messages) {
    if (message.Dir == dir) these.push_back(message);
  }
  return these;
}

// Arithmetic wraps at 32 bits, and bits 16 to 23 are used because the low bits of such a generator
// repeat quickly. Seed 7 gives the state 3429651764 and so the first byte 0x6C.
std::vector<uint8_t> TestContent(std::size_t size, uint32_t seed) {
  std::vector<uint8_t> content(size);
  uint32_t state = seed;
  for (uint8_t& byte : content) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(state >> 16);
  }
  return content;
}

}  // namespace kelvor::test
