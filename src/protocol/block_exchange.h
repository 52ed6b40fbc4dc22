// Hands one block from the sending side to the receiving side: "S/B" asks for it, "GOO" or "BAD"
// answers it, "ACK" closes each answer; up to 12 tries. Also owns the console status line and the
// retry messages, and is the only place where BytesTransferred grows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "protocol/control_codes.h"
#include "records/transfer_state.h"
#include "seriallink/port_access.h"
#include "records/session_settings.h"

namespace kelvor {

inline constexpr int kTriesPerBlock = 12;
inline constexpr int16_t kBlockStepMs = 10;
inline constexpr int32_t kFirstByteSteps = 6000;   // 60 s for the first byte of a block
inline constexpr int32_t kBlockSilenceSteps = 50;  // 500 ms of silence ends a block
inline constexpr int kSendingRetryBlanks = 19;
inline constexpr int kReceivingRetryBlanks = 16;
// The reason given when a received file would grow past the 32-bit byte count.
inline constexpr std::string_view kTooLargeReason =
    "the file grows past 2147483647 bytes, the most a transfer counts: the transfer ends there";

class BlockExchange {
 public:
  BlockExchange(ControlCodes& codes, PortAccess& port, Console& console,
                const SessionSettings& settings, TransferState& transfer);

  // A file's transfer begins: nothing accepted yet, no retries, the first reply timeout.
  void BeginFile();
  // The caller has put the data into the block from position 8 on; the header is filled in here.
  bool SendBlock(uint16_t number, int16_t length, uint8_t next_length);
  // True when a good block of the expected length is in the buffer and the sender has
  // acknowledged its acceptance.
  bool ReceiveBlock(int16_t expected_length);
  // Collects at most the expected length; returns the number of bytes stored from position 1.
  int16_t ReceiveBlockBytes(int16_t expected_length);
  void SendBlockBytes(int16_t length);
  void ShowProgress(int32_t count);

 private:
  // A block to be tried again (`retry` counting from 1) and why: in the trace, and for -v beside
  // the console.
  void NoteRetry(int retry, const std::string& cause);
  void ShowRetry(int retry, int trailing_blanks);
  bool CarrierLost() { return port_.CarrierLost(); }
  bool ByteReady() { return port_.PortByteReady(settings_.Port); }

  ControlCodes& codes_;
  PortAccess& port_;
  Console& console_;
  const SessionSettings& settings_;
  TransferState& transfer_;
};

}  // namespace kelvor
