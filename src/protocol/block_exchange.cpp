#include "protocol/block_exchange.h"

#include <algorithm>

#include <cstdint>
#include <limits>
#include <string>

#include "platform/trace_events.h"
#include "protocol/blocks.h"

namespace kelvor {

BlockExchange::BlockExchange(ControlCodes& codes, PortAccess& port, Console& console,
                             const SessionSettings& settings, TransferState& transfer)
    : codes_(codes), port_(port), console_(console), settings_(settings), transfer_(transfer) {}

namespace {

// The header fields of the block in the buffer, as the trace shows them.
std::string BlockFields(const BlockBuffer& block) {
  return "number " + std::to_string(BlockNumberOf(block)) + " next " +
         std::to_string(NextBlockSizeOf(block)) + " sums " + std::to_string(AdditiveSumOf(block)) +
         " " + std::to_string(XorRotateSumOf(block));
}

}  // namespace

void BlockExchange::NoteRetry(int retry, const std::string& cause) {
  const std::string text =
      TraceLine(TraceEvent::Retry, {std::to_string(retry),
                                    std::to_string(std::max<int32_t>(transfer_.BytesTransferred, 0)),
                                    cause});
  if (port_.Tracing()) port_.Trace(text);
  // -v gives people the same line beside the console.
  if (settings_.Verbosity >= 2) console_.Reason(text);
}

void BlockExchange::ShowProgress(int32_t count) {
  if (count == -1) {
    console_.Write("Bytes Transferred: Synchronizing\r");
  } else {
    console_.Write("Bytes Transferred: " + std::to_string(count) + std::string(16, ' ') + "\r");
  }
}

void BlockExchange::ShowRetry(int retry, int trailing_blanks) {
  std::string text;
  if (transfer_.BytesTransferred == -1) {
    text = "Synchronizing Error - Retry ";
  } else {
    text = std::to_string(transfer_.BytesTransferred) + " - BAD BLOCK - Retry ";
  }
  text += std::to_string(retry) + std::string(static_cast<std::size_t>(trailing_blanks), ' ');
  console_.Write(text + "\r\n\r\n");
}

void BlockExchange::SendBlockBytes(int16_t length) {
  const int count =
      length < 0 ? 0 : (length > BlockBuffer::kCapacity ? BlockBuffer::kCapacity : length);
  codes_.NoteBlockSent();
  for (int i = 0; i < count; ++i) port_.PortSendByte(settings_.Port, transfer_.Block.Bytes[i]);
}

void BlockExchange::BeginFile() {
  transfer_.BytesTransferred = -1;
  transfer_.Retries = 0;
  transfer_.Failure = TransferFailure();
  transfer_.TimeoutIndex = 0;
}

int16_t BlockExchange::ReceiveBlockBytes(int16_t expected_length) {
  int32_t next_position = 1;
  int32_t first_byte_steps = 0;
  int32_t idle = 0;
  // The first-byte limit also holds on the machine's clock (see ReadReply); the block itself is
  // bounded by its length and its silences.
  const uint64_t deadline = port_.DeadlineAfter(kFirstByteSteps * kBlockStepMs);
  while (first_byte_steps < kFirstByteSteps && !ByteReady() && !CarrierLost()) {
    if (port_.Passed(deadline)) {
      first_byte_steps = kFirstByteSteps;
      break;
    }
    first_byte_steps +=
        port_.WaitStepsWhileCarrier(kFirstByteSteps - first_byte_steps, kBlockStepMs);
  }
  // Bytes past the expected length are left unread; the next code sent purges them.
  while (next_position <= BlockBuffer::kCapacity && next_position <= expected_length &&
         first_byte_steps < kFirstByteSteps && idle < kBlockSilenceSteps && !CarrierLost()) {
    idle = port_.WaitSteps(kBlockSilenceSteps, kBlockStepMs);
    uint8_t byte = 0;
    if (port_.PortReceiveByte(settings_.Port, byte)) {
      transfer_.Block.Bytes[static_cast<std::size_t>(next_position - 1)] = byte;
      ++next_position;
    }
  }
  return static_cast<int16_t>(next_position - 1);
}

bool BlockExchange::ReceiveBlock(int16_t expected_length) {
  int tries = 0;
  bool good = false;
  int16_t received = 0;
  while (tries < kTriesPerBlock && !good && !CarrierLost()) {
    if (!codes_.SendCodeUntilByte(kCodeSendBlock)) return false;
    received = ReceiveBlockBytes(expected_length);
    const bool whole = received >= BlockBuffer::kHeaderSize && received == expected_length;
    const bool sound = whole && VerifyBlock(transfer_.Block, received);
    if (port_.Tracing()) {
      port_.Trace(TraceLine(
          TraceEvent::BlockReceived,
          {std::to_string(received), std::to_string(expected_length),
           received >= BlockBuffer::kHeaderSize ? ", " + BlockFields(transfer_.Block) : "",
           sound ? "good" : whole ? "checksums do not match" : "short"}));
    }
    // A block cut short whose checksums happen to hold over the shorter length is still not the
    // block that was announced: accepting it would record data that never arrived.
    if (sound) {
      // The count is 32 bits wide, as every size the program reports is: a file that grows past
      // it cannot be received truthfully. Left unanswered, the block ends the transfer as a
      // failed one, and the sender hears nothing more.
      if (static_cast<int64_t>(transfer_.BytesTransferred) + received - BlockBuffer::kHeaderSize >
          std::numeric_limits<int32_t>::max()) {
        transfer_.Failure = TransferFailure::TooLarge();
        return false;
      }
      good = true;
      if (!codes_.ExchangeCode(kCodeGoo, kCodeAck)) return false;
    } else {
      ++transfer_.Retries;
      NoteRetry(tries + 1, received < expected_length
                               ? std::to_string(received) + " of its " +
                                     std::to_string(expected_length) + " bytes came"
                               : std::string("its checksums do not match"));
      if (!codes_.ExchangeCode(kCodeBad, kCodeAck)) return false;
      ShowRetry(tries + 1, kReceivingRetryBlanks);
    }
    ++tries;
  }
  if (!good && tries == kTriesPerBlock) transfer_.Failure = TransferFailure::TooManyBadBlocks();
  if (good) transfer_.BytesTransferred += received - BlockBuffer::kHeaderSize;
  ShowProgress(transfer_.BytesTransferred);
  return good;
}

bool BlockExchange::SendBlock(uint16_t number, int16_t length, uint8_t next_length) {
  // A block is at least its header.
  if (length < BlockBuffer::kHeaderSize || length > kLargestBlockSize) return false;
  int tries = 0;
  bool accepted = false;
  while (tries < kTriesPerBlock && !accepted && !CarrierLost()) {
    if (!codes_.ExchangeCode(kCodeAck, kCodeSendBlock)) return false;
    SealBlock(transfer_.Block, length, number, next_length);
    if (port_.Tracing()) {
      port_.Trace(TraceLine(TraceEvent::BlockSent,
                            {std::to_string(length), BlockFields(transfer_.Block)}));
    }
    SendBlockBytes(length);
    const EitherCodeResult answer = codes_.WaitForEitherCode(kCodeGoo, kCodeBad);
    if (!answer.Arrived) return false;
    accepted = answer.Which == EitherCode::First;
    ++tries;
    if (!accepted) {
      ++transfer_.Retries;
      NoteRetry(tries, "the receiver answered BAD");
      ShowRetry(tries, kSendingRetryBlanks);
    }
  }
  if (!accepted && tries == kTriesPerBlock) transfer_.Failure = TransferFailure::TooManyBadBlocks();
  if (accepted) transfer_.BytesTransferred += length - BlockBuffer::kHeaderSize;
  ShowProgress(transfer_.BytesTransferred);
  return accepted;
}

}  // namespace kelvor
