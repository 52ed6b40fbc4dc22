/*
 * Fills in and checks the header of a block: two checksums, the size of the next block and the
 * block's number, with words stored low byte first. SealBlock writes the header before sending,
 * and VerifyBlock recomputes both sums over the bytes received. The numbering functions reserve
 * the high byte 0xFF of a number as the mark of the last block.
 */
#include "protocol/blocks.h"

#include <stdexcept>

namespace kelvor {

namespace {

constexpr int kAdditiveSumAt = 0;
constexpr int kXorRotateSumAt = 2;
constexpr int kNextBlockSizeAt = 4;
constexpr int kBlockNumberAt = 5;
constexpr uint8_t kLastBlockMarker = 0xFF;

uint16_t ReadWord(const BlockBuffer& block, int at) {
  return static_cast<uint16_t>(block.Bytes[at] | (block.Bytes[at + 1] << 8));
}

void WriteWord(BlockBuffer& block, int at, uint16_t value) {
  block.Bytes[at] = static_cast<uint8_t>(value & 0xFF);
  block.Bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

// The length must not be below kChecksummedFrom, or the subtraction yields an impossible count.
// Both callers refuse lengths shorter than the header first.
std::span<const uint8_t> ChecksummedRun(const BlockBuffer& block, int length) {
  return std::span<const uint8_t>(block.Bytes).subspan(kChecksummedFrom, length - kChecksummedFrom);
}

}  // namespace

uint16_t AdditiveChecksum(std::span<const uint8_t> bytes, uint16_t start) {
  uint16_t sum = start;
  for (uint8_t byte : bytes) sum = static_cast<uint16_t>(sum + byte);
  return sum;
}

// The rotation makes the order of bytes count. From a start of 0, the bytes 1, 2 give 0 and 2, 1
// give 10, while the additive sum is 3 for both.
uint16_t XorRotateChecksum(std::span<const uint8_t> bytes, uint16_t start) {
  uint16_t sum = start;
  for (uint8_t byte : bytes) {
    sum = static_cast<uint16_t>(sum ^ byte);
    // The top bit comes round to bit 0: 0x8001 becomes 0x0003.
    sum = static_cast<uint16_t>((sum << 1) | (sum >> 15));
  }
  return sum;
}

uint16_t AdditiveSumOf(const BlockBuffer& block) {
  return ReadWord(block, kAdditiveSumAt);
}

uint16_t XorRotateSumOf(const BlockBuffer& block) {
  return ReadWord(block, kXorRotateSumAt);
}

uint8_t NextBlockSizeOf(const BlockBuffer& block) {
  return block.Bytes[kNextBlockSizeAt];
}

uint16_t BlockNumberOf(const BlockBuffer& block) {
  return ReadWord(block, kBlockNumberAt);
}

void SealBlock(BlockBuffer& block, int length, uint16_t block_number, uint8_t next_block_size) {
  if (length < BlockBuffer::kHeaderSize || length > BlockBuffer::kCapacity) {
    throw std::invalid_argument("block length out of range");
  }
  block.Bytes[kNextBlockSizeAt] = next_block_size;
  WriteWord(block, kBlockNumberAt, block_number);
  std::span<const uint8_t> run = ChecksummedRun(block, length);
  WriteWord(block, kXorRotateSumAt, XorRotateChecksum(run));
  WriteWord(block, kAdditiveSumAt, AdditiveChecksum(run));
}

bool VerifyBlock(const BlockBuffer& block, int received_length) {
  // A bad length is an ordinary failed check here, where SealBlock throws.
  if (received_length < BlockBuffer::kHeaderSize || received_length > BlockBuffer::kCapacity) {
    return false;
  }
  std::span<const uint8_t> run = ChecksummedRun(block, received_length);
  return XorRotateChecksum(run) == XorRotateSumOf(block) &&
         AdditiveChecksum(run) == AdditiveSumOf(block);
}

uint16_t NextBlockNumber(uint16_t number) {
  uint16_t next = static_cast<uint16_t>(number + 1);
  // After 0xFEFF would come 0xFF00, which IsLastBlock takes for the last block, so the count
  // returns to 0.
  if ((next >> 8) == kLastBlockMarker) return 0;
  return next;
}

uint16_t MarkLastBlock(uint16_t number) {
  // Only the low byte of the number survives: 0x0123 becomes 0xFF23.
  return static_cast<uint16_t>((kLastBlockMarker << 8) | (number & 0xFF));
}

bool IsLastBlock(uint16_t block_number) {
  return (block_number >> 8) == kLastBlockMarker;
}

}  // namespace kelvor
