// The state all protocol layers share: the transfer's progress and the one block in flight.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kelvor {

// One block as it travels: 7 header positions followed by room for 1,024 data bytes (the
// design's buffer; a block of the largest size, 255, uses 248 of them).
// Position k of the block (counting from 1) is Bytes[k - 1].
struct BlockBuffer {
  static constexpr int kHeaderSize = 7;
  static constexpr int kDataCapacity = 1024;
  static constexpr int kCapacity = kHeaderSize + kDataCapacity;
  std::array<uint8_t, kCapacity> Bytes{};
};

// Why a file's transfer ended without completing, recorded where the protocol gave up on it.
enum class TransferFailure : uint8_t {
  None,
  // The peer never sent the awaited code (or, with none awaited, a block) through every try.
  NoAnswer,
  // One block was refused or damaged on every one of its tries.
  TooManyBadBlocks,
  // The carrier went while the transfer ran.
  CarrierLost,
  // The file grew past what the 32-bit byte count holds.
  TooLarge,
};

struct TransferState {
  int32_t BytesTransferred = -1;  // -1 until the first block of a file is accepted
  int16_t TimeoutIndex = 0;       // 0, 1 or 2
  bool TransferComplete = false;
  BlockBuffer Block;
  // For the reports beside the console (the reason of a failure, DSZLOG), cleared at the start
  // of each file: the blocks answered "BAD", and why the transfer failed, with the code this end
  // sent last and the one (or either of two) it waited for when the peer did not answer.
  int32_t Retries = 0;
  TransferFailure Failure = TransferFailure::None;
  std::string_view SentCode;
  std::string_view AwaitedCode;
  std::string_view OtherAwaitedCode;
};

}  // namespace kelvor
