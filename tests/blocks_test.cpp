/*
 * Pins the block format byte for byte: sealing, checking, the two 16-bit checksums and the
 * numbering. A test puts its data behind the 7-byte header with WithData, lets SealBlock fill in
 * the header, then compares the bytes or damages a copy and asks VerifyBlock about it. Both sums
 * run from byte 5 to the end of the block, so they cover the next size, the number and the data
 * but not themselves. The length is passed in on each call because the header holds the size of
 * the next block, not its own.
 */
#include "protocol/blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvor {
namespace {

constexpr int kHeader = BlockBuffer::kHeaderSize;
// The next block's size travels in a single byte, so no block can be announced longer than this.
constexpr int kLongest = 255;
constexpr int kTypeBlock = 8;

std::vector<uint8_t> Bytes(const BlockBuffer& block, int length) {
  return std::vector<uint8_t>(block.Bytes.begin(), block.Bytes.begin() + length);
}

// Leaves the header bytes for SealBlock. The data must fit in the buffer behind the header.
BlockBuffer WithData(const std::vector<uint8_t>& data) {
  BlockBuffer block;
  std::copy(data.begin(), data.end(), block.Bytes.begin() + kHeader);
  return block;
}

// The worked examples, byte for byte as they travel.
TEST(BlocksTest, SealedBlocksMatchTheWorkedExamples) {
  struct Case {
    std::string name;
    std::vector<uint8_t> data;
    uint8_t next_block_size;
    uint16_t block_number;
    std::vector<uint8_t> wire;
  };
  // Multi-byte fields travel low byte first. In the first case the run C9 00 00 02 adds up to
  // 0x00CB, sent as CB 00, and its XOR-and-rotate sum 0x0C94 goes out as 94 0C. Block 1 marked as
  // last is 0xFF01, sent as 01 FF.
  const Case cases[] = {
      {"type block of a text file",
       {0x02},
       0xC9,
       0,
       {0xCB, 0x00, 0x94, 0x0C, 0xC9, 0x00, 0x00, 0x02}},
      {"type block of any other file",
       {0x01},
       0xC9,
       0,
       {0xCA, 0x00, 0x92, 0x0C, 0xC9, 0x00, 0x00, 0x01}},
      {"last data block abc as block 1",
       {0x61, 0x62, 0x63},
       7,
       MarkLastBlock(1),
       {0x2D, 0x02, 0x56, 0x0C, 0x07, 0x01, 0xFF, 0x61, 0x62, 0x63}},
      {"header-only block of an empty file", {}, 7, 0, {0x07, 0x00, 0x38, 0x00, 0x07, 0x00, 0x00}},
      {"last data block of an empty file",
       {},
       7,
       MarkLastBlock(1),
       {0x07, 0x01, 0xC2, 0x01, 0x07, 0x01, 0xFF}},
  };
  for (const Case& c : cases) {
    BlockBuffer block = WithData(c.data);
    int length = kHeader + static_cast<int>(c.data.size());
    SealBlock(block, length, c.block_number, c.next_block_size);
    EXPECT_EQ(Bytes(block, length), c.wire) << c.name;
    EXPECT_TRUE(VerifyBlock(block, length)) << c.name;
    EXPECT_EQ(NextBlockSizeOf(block), c.next_block_size) << c.name;
    EXPECT_EQ(BlockNumberOf(block), c.block_number) << c.name;
  }
}

TEST(BlocksTest, ChecksumsOfTheWorkedRuns) {
  struct Case {
    std::string name;
    std::vector<uint8_t> run;
    uint16_t additive;
    uint16_t xor_rotate;
  };
  // Each step XORs the byte into the low half and then rotates left by one: 0x0648 with 02 gives
  // 0x064A, which rotates to 0x0C94. In the last case 0x80 is rotated nine times, so bit 7 leaves
  // at the top and comes back as bit 0.
  const Case cases[] = {
      // The XOR-and-rotate example step by step.
      {"C9", {0xC9}, 0x00C9, 0x0192},
      {"C9 00", {0xC9, 0x00}, 0x00C9, 0x0324},
      {"C9 00 00", {0xC9, 0x00, 0x00}, 0x00C9, 0x0648},
      {"C9 00 00 02", {0xC9, 0x00, 0x00, 0x02}, 0x00CB, 0x0C94},
      {"07 01 FF 61 62 63", {0x07, 0x01, 0xFF, 0x61, 0x62, 0x63}, 0x022D, 0x0C56},
      {"abc alone", {0x61, 0x62, 0x63}, 0x0126, 0x0246},
      {"bit 15 rotates into bit 0", {0x80, 0, 0, 0, 0, 0, 0, 0, 0}, 0x0080, 0x0001},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AdditiveChecksum(c.run), c.additive) << c.name;
    EXPECT_EQ(XorRotateChecksum(c.run), c.xor_rotate) << c.name;
  }
}

uint16_t RotateLeft(uint16_t value, unsigned places) {
  // Callers pass distances up to 251, and shifting by that many places would be undefined; a full
  // turn of 16 changes nothing.
  places %= 16;
  if (places == 0) return value;
  return static_cast<uint16_t>((value << places) | (value >> (16 - places)));
}

// The XOR-and-rotate sum is linear: every byte ends up rotated by the number of bytes from it to
// the end of the run, and the start value by the length of the run.
TEST(BlocksTest, XorRotateOfTheLongestBlockMatchesItsClosedForm) {
  std::mt19937 random(7);
  // 0x8001 and 0xFFFF have both end bits set, so the start value itself has to wrap round during
  // the rotation.
  for (uint16_t start : {uint16_t{0}, uint16_t{0x8001}, uint16_t{0xFFFF}}) {
    std::vector<uint8_t> run(kLongest - 4);
    for (uint8_t& byte : run) byte = static_cast<uint8_t>(random());
    uint16_t expected = RotateLeft(start, static_cast<unsigned>(run.size()));
    unsigned additive = start;
    for (std::size_t i = 0; i < run.size(); ++i) {
      // The first of the 251 bytes is rotated 251 times, which is 11 places after whole turns; the
      // last byte is rotated once.
      expected ^= RotateLeft(run[i], static_cast<unsigned>(run.size() - i));
      additive += run[i];
    }
    EXPECT_EQ(XorRotateChecksum(run, start), expected) << "start " << start;
    EXPECT_EQ(AdditiveChecksum(run, start), static_cast<uint16_t>(additive % 65536))
        << "start " << start;
  }
}

TEST(BlocksTest, AdditiveSumWrapsModulo65536) {
  std::vector<uint8_t> run(kLongest - 4, 0xFF);
  EXPECT_EQ(AdditiveChecksum(run), 0xFA05);  // 251 x 255, no wrap from 0
  // 0xFA05 + 0x1000 is 0x10A05, and the carry out of bit 15 is lost.
  EXPECT_EQ(AdditiveChecksum(run, 0x1000), 0x0A05);
  BlockBuffer block = WithData(std::vector<uint8_t>(kLongest - kHeader, 0xFF));
  SealBlock(block, kLongest, 0xFEFF, 0xFF);
  EXPECT_TRUE(VerifyBlock(block, kLongest));
  EXPECT_EQ(AdditiveSumOf(block), static_cast<uint16_t>(0xFF + 0xFF + 0xFE + 248 * 0xFF));
}

BlockBuffer SealedSample(int length) {
  std::vector<uint8_t> data;
  // 37 is odd, so up to 256 data bytes in a row are all different and no two neighbours are equal,
  // which the swap test relies on.
  for (int i = 0; i < length - kHeader; ++i) data.push_back(static_cast<uint8_t>(i * 37));
  BlockBuffer block = WithData(data);
  SealBlock(block, length, 0x1234, 0x80);
  return block;
}

// One changed byte in the run moves the additive sum by 1 to 255, which can never be a multiple of
// 65536, so no single change can go unnoticed. A changed sum byte no longer matches the sum worked
// out afresh.
TEST(BlocksTest, EveryChangedByteFailsTheCheck) {
  for (int length : {kHeader, kTypeBlock, 40, kLongest}) {
    const BlockBuffer good = SealedSample(length);
    ASSERT_TRUE(VerifyBlock(good, length)) << "length " << length;
    // Positions 1 to 4 are the sums themselves; 5 on are checksummed.
    for (int position = 1; position <= length; ++position) {
      for (int value = 0; value < 256; ++value) {
        if (value == good.Bytes[position - 1]) continue;
        BlockBuffer damaged = good;
        damaged.Bytes[position - 1] = static_cast<uint8_t>(value);
        ASSERT_FALSE(VerifyBlock(damaged, length))
            << "length " << length << ", position " << position << ", value " << value;
      }
    }
  }
}

TEST(BlocksTest, SwappedNeighboursPassTheAdditiveSumButNotTheXorRotateSum) {
  const int length = 40;
  const BlockBuffer good = SealedSample(length);
  for (int position = 5; position < length; ++position) {
    BlockBuffer swapped = good;
    std::swap(swapped.Bytes[position - 1], swapped.Bytes[position]);
    if (swapped.Bytes == good.Bytes) continue;
    std::span<const uint8_t> run(swapped.Bytes.data() + 4, length - 4);
    EXPECT_EQ(AdditiveChecksum(run), AdditiveSumOf(good)) << "position " << position;
    // Swapping neighbours changes the sum by d rotated one way XOR d rotated one place further,
    // where d is the XOR of the two bytes. That is zero only if d equals its own rotation, and for
    // an 8-bit d this means equal bytes.
    EXPECT_NE(XorRotateChecksum(run), XorRotateSumOf(good)) << "position " << position;
    EXPECT_FALSE(VerifyBlock(swapped, length)) << "position " << position;
  }
}

TEST(BlocksTest, ABlockIsCheckedOverItsOwnLengthOnly) {
  BlockBuffer block = SealedSample(kHeader);
  block.Bytes[kHeader] ^= 0x55;  // behind the block: not part of it
  EXPECT_TRUE(VerifyBlock(block, kHeader));
  // Taken as 8 bytes long, the same buffer brings the altered byte into both sums while the stored
  // sums still cover only the header.
  EXPECT_FALSE(VerifyBlock(block, kHeader + 1));
}

TEST(BlocksTest, LengthsOutsideTheBufferAreRefused) {
  BlockBuffer block = SealedSample(kHeader);
  // 4 and 6 are too short for the 7-byte header. A bad length makes VerifyBlock answer false,
  // while SealBlock throws.
  for (int length : {-1, 0, 4, 6, BlockBuffer::kCapacity + 1}) {
    EXPECT_FALSE(VerifyBlock(block, length)) << "length " << length;
    EXPECT_THROW(SealBlock(block, length, 1, 7), std::invalid_argument) << "length " << length;
  }
  // An all-zero buffer has matching sums of zero, so length alone decides here.
  BlockBuffer zero;
  // The capacity itself is still a valid length; one more was refused above.
  EXPECT_TRUE(VerifyBlock(zero, BlockBuffer::kCapacity));
}

TEST(BlocksTest, BlockNumbering) {
  struct Case {
    uint16_t number;
    uint16_t next;
    uint16_t last;
  };
  // Marking replaces the high byte with 0xFF and keeps the low one, so 0x1234 becomes 0xFF34. The
  // old high byte is lost: 0x00FF and 0xFEFF both become 0xFFFF.
  const Case cases[] = {
      {0x0000, 0x0001, 0xFF00},
      {0x0001, 0x0002, 0xFF01},
      {0x00FF, 0x0100, 0xFFFF},
      {0x1234, 0x1235, 0xFF34},
      {0xFEFE, 0xFEFF, 0xFFFE},
      {0xFEFF, 0x0000, 0xFFFF},  // never 0xFF00: that high byte marks the last block
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NextBlockNumber(c.number), c.next) << "number " << c.number;
    EXPECT_EQ(MarkLastBlock(c.number), c.last) << "number " << c.number;
  }
}

TEST(BlocksTest, TheHighByteMarksTheLastBlock) {
  struct Case {
    uint16_t number;
    bool last;
  };
  const Case cases[] = {{0x0000, false}, {0x00FF, false}, {0xFEFF, false},
                        {0xFF00, true},  {0xFF01, true},  {0xFFFF, true}};
  for (const Case& c : cases) {
    // The number goes through the header and back, so a swap of its two bytes on either path alone
    // would show here.
    BlockBuffer block;
    SealBlock(block, kHeader, c.number, 7);
    EXPECT_EQ(IsLastBlock(BlockNumberOf(block)), c.last) << "number " << c.number;
  }
}

// Counting through a whole wrap: after 0xFEFF numbers start again at 0, and no data block ever
// carries the last-block marker.
TEST(BlocksTest, NumbersOfALongFileNeverLookLikeTheLastBlock) {
  // After n steps the number is n modulo 0xFF00, so the loop ends 512 numbers into its third
  // round.
  uint16_t number = 0;
  int wraps = 0;
  for (int block = 1; block <= 0x20000; ++block) {
    number = NextBlockNumber(number);
    ASSERT_NE(number >> 8, 0xFF) << "block " << block;
    if (number == 0) ++wraps;
  }
  EXPECT_EQ(wraps, 2);  // 0xFF00 numbers per round: 0x20000 blocks wrap twice
}

}  // namespace
}  // namespace kelvor
