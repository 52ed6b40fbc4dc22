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

// The code this end sent and the code it waited for from the peer, told apart by their types so
// that a failure can never be recorded with the two the wrong way round.
struct OurCode {
  std::string_view Code;
};
struct PeersCode {
  std::string_view Code;
};

// What went wrong with a file's transfer, as one value, built where the protocol gave up on it
// and nowhere else. "Failure" is the program's one word for what went wrong; the line that says
// it to the user is the console's reason (Console::Reason), and what the host knows of a line that
// is missing or down is the machine's line trouble (Hardware::LineTrouble), which a carrier-lost
// failure's reason quotes.
class TransferFailure {
 public:
  enum class Kind : uint8_t {
    None,
    // Our code went unanswered through every try: the peer never sent the code awaited.
    NoAnswer,
    // Our code went unanswered through every try: the peer never sent a block.
    NoBlock,
    // We only listened, for the peer's repeat of a code it had sent, and it never came.
    NoRepeat,
    // A block sent was answered with neither of the two codes awaited.
    NeitherAnswer,
    // One block was refused or damaged on every one of its tries.
    TooManyBadBlocks,
    // The carrier went while the transfer ran.
    CarrierLost,
    // The file grew past what the 32-bit byte count holds.
    TooLarge,
  };

  TransferFailure() = default;
  static TransferFailure NoAnswer(OurCode sent, PeersCode awaited) {
    return {Kind::NoAnswer, sent.Code, awaited.Code, {}};
  }
  static TransferFailure NoBlock(OurCode sent) { return {Kind::NoBlock, sent.Code, {}, {}}; }
  static TransferFailure NoRepeat(PeersCode awaited) {
    return {Kind::NoRepeat, {}, awaited.Code, {}};
  }
  static TransferFailure NeitherAnswer(PeersCode first, PeersCode second) {
    return {Kind::NeitherAnswer, {}, first.Code, second.Code};
  }
  static TransferFailure TooManyBadBlocks() { return {Kind::TooManyBadBlocks, {}, {}, {}}; }
  static TransferFailure CarrierLost() { return {Kind::CarrierLost, {}, {}, {}}; }
  static TransferFailure TooLarge() { return {Kind::TooLarge, {}, {}, {}}; }

  Kind What() const { return kind_; }
  explicit operator bool() const { return kind_ != Kind::None; }
  // Our last code (NoAnswer, NoBlock); empty otherwise.
  std::string_view Sent() const { return sent_; }
  // The peer's code awaited (NoAnswer, NoRepeat), or the first of two (NeitherAnswer).
  std::string_view Awaited() const { return awaited_; }
  // The second of two codes awaited (NeitherAnswer).
  std::string_view OtherAwaited() const { return other_awaited_; }

 private:
  TransferFailure(Kind kind, std::string_view sent, std::string_view awaited,
                  std::string_view other_awaited)
      : kind_(kind), sent_(sent), awaited_(awaited), other_awaited_(other_awaited) {}

  Kind kind_ = Kind::None;
  std::string_view sent_;
  std::string_view awaited_;
  std::string_view other_awaited_;
};

struct TransferState {
  int32_t BytesTransferred = -1;  // -1 until the first block of a file is accepted
  int16_t TimeoutIndex = 0;       // 0, 1 or 2
  bool TransferComplete = false;
  BlockBuffer Block;
  // For the reports beside the console (the reason of a failure, DSZLOG), cleared at the start
  // of each file: the blocks answered "BAD", and what went wrong when the transfer failed.
  int32_t Retries = 0;
  TransferFailure Failure;
};

}  // namespace kelvor
