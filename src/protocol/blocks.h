// Blocks as they travel: the 7-byte header (additive sum, XOR-and-rotate sum, the next block's
// length, the block number) in front of the data, the two checksums over everything behind the
// sums, and the numbering of data blocks with its last-block marker.
#pragma once

#include <cstdint>
#include <span>

#include "records/transfer_state.h"

namespace kelvor {

// The block sizes a run may choose (/Z; a block's length, header included): the length field of
// the header is one byte, so no block is longer than 255. A block on the line may be shorter than
// the smallest size, down to its header alone (BlockBuffer::kHeaderSize): the header-only block
// and a file's last data block.
inline constexpr int16_t kSmallestBlockSize = 40;
inline constexpr int16_t kLargestBlockSize = 255;

// The checksummed run starts at position 5 (Bytes[4]): the sums cover everything but themselves.
inline constexpr int kChecksummedFrom = 4;

// Sum of the bytes as unsigned values, from `start`, modulo 65,536.
uint16_t AdditiveChecksum(std::span<const uint8_t> bytes, uint16_t start = 0);

// For each byte: XOR it into the low 8 bits, then rotate all 16 bits left by one.
uint16_t XorRotateChecksum(std::span<const uint8_t> bytes, uint16_t start = 0);

// Header fields of the block in the buffer (16-bit fields travel low byte first).
uint16_t AdditiveSumOf(const BlockBuffer& block);
uint16_t XorRotateSumOf(const BlockBuffer& block);
uint8_t NextBlockSizeOf(const BlockBuffer& block);
uint16_t BlockNumberOf(const BlockBuffer& block);

// Writes BlockNumber and NextBlockSize into the header of a block of `length` bytes whose data
// are already in place from position 8 on, then both checksums over positions 5 to `length`.
// `length` must lie between 7 and the buffer's capacity; anything else throws
// std::invalid_argument.
void SealBlock(BlockBuffer& block, int length, uint16_t block_number, uint8_t next_block_size);

// True when both stored sums match the ones recomputed over positions 5 to `received_length`.
// Fewer than 7 bytes, or more than the buffer holds, never verify.
bool VerifyBlock(const BlockBuffer& block, int received_length);

// The number of the data block after `number`: one more, except that a high byte of 0xFF is kept
// for the last-block marker, so 0xFEFF is followed by 0.
uint16_t NextBlockNumber(uint16_t number);

// The number the last data block carries: 0xFF in the high byte over the low byte of the running
// number.
uint16_t MarkLastBlock(uint16_t number);

// A high byte of 0xFF marks the last block of a file.
bool IsLastBlock(uint16_t block_number);

}  // namespace kelvor
