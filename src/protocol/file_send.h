// Sends one open file: opening handshake, type block, synchronisation, header-only block, data
// blocks and the closing handshake.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/console.h"
#include "protocol/block_exchange.h"
#include "protocol/control_codes.h"
#include "records/transfer_state.h"
#include "seriallink/port_access.h"
#include "records/session_settings.h"
#include "records/session_state.h"

namespace kelvor {

inline constexpr uint8_t kTextFileType = 2;
inline constexpr uint8_t kOtherFileType = 1;
inline constexpr int16_t kTypeBlockLength = 8;
inline constexpr uint8_t kTypeBlockNextLength = 201;

// A text file is one whose name has TXT, DOC or SEQ, in any case, after its first dot (all of
// what follows the dot); the type block and the batch header's type suffix both go by it.
bool IsTextFileName(std::string_view file_name);

// kTextFileType (2) for a text file, otherwise kOtherFileType (1).
uint8_t FileTypeOf(std::string_view file_name);

class FileSend {
 public:
  FileSend(ControlCodes& codes, BlockExchange& blocks, PortAccess& port, Console& console,
           const SessionSettings& settings, SessionState& state, TransferState& transfer);

  void SendFile();

 private:
  int32_t ReadChunk();
  // Whether the transfer ends at this step; a lost carrier is then its cause, whatever the step
  // recorded.
  bool Failed(bool step_ok) { return GivesUp(step_ok, port_, transfer_); }

  ControlCodes& codes_;
  BlockExchange& blocks_;
  PortAccess& port_;
  Console& console_;
  const SessionSettings& settings_;
  SessionState& state_;
  TransferState& transfer_;
  // The next block's data, read before the block in hand is sent because its header announces
  // the next block's length. Sized like the block buffer's data room; a block uses at most block
  // size minus the header.
  std::array<uint8_t, BlockBuffer::kDataCapacity> read_ahead_{};
};

}  // namespace kelvor
