// The state all protocol layers share: the transfer's progress and the one block in flight.
#pragma once

#include <array>
#include <cstdint>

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

struct TransferState {
  int32_t BytesTransferred = -1;  // -1 until the first block of a file is accepted
  int16_t TimeoutIndex = 0;       // 0, 1 or 2
  bool TransferComplete = false;
  BlockBuffer Block;
  // For the reports beside the console (the reason of a failure, DSZLOG), cleared at the start
  // of each file: the blocks answered "BAD", and whether one block used up all its tries.
  int32_t Retries = 0;
  bool RetriesExhausted = false;
};

}  // namespace kelvor
