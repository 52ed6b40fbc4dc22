/*
 * Sends the open data file in a fixed order: opening codes, type block, synchronising codes, a
 * header-only block, numbered data blocks, closing codes. A step that fails, up to the first
 * closing exchange, returns without setting TransferComplete. Reading stays one chunk ahead of
 * sending, because each header announces the length of the block that follows it.
 */
#include "protocol/file_send.h"

#include <algorithm>
#include <string>

#include "platform/file_error.h"
#include "platform/letter_case.h"
#include "protocol/blocks.h"

namespace kelvor {

bool IsTextFileName(std::string_view file_name) {
  // The first dot decides, so "A.B.TXT" gives the extension "B.TXT" and does not count as text.
  const std::size_t dot = file_name.find('.');
  if (dot == std::string_view::npos) return false;
  const std::string extension = UpperCase(file_name.substr(dot + 1));
  return extension == "TXT" || extension == "DOC" || extension == "SEQ";
}

uint8_t FileTypeOf(std::string_view file_name) {
  return IsTextFileName(file_name) ? kTextFileType : kOtherFileType;
}

FileSend::FileSend(ControlCodes& codes, BlockExchange& blocks, PortAccess& port, Console& console,
                   const SessionSettings& settings, SessionState& state, TransferState& transfer)
    : codes_(codes),
      blocks_(blocks),
      port_(port),
      console_(console),
      settings_(settings),
      state_(state),
      transfer_(transfer) {}

int32_t FileSend::ReadChunk() {
  if (!state_.DataFile) throw FileError("no data file is open to send");
  // Start-up only lets 40 to 255 through; anything else here would announce lengths that do not
  // fit the one-byte length field, or end the file early with an empty block.
  const int16_t block_size =
      std::clamp<int16_t>(settings_.BlockSize, kSmallestBlockSize, kLargestBlockSize);
  // A block size of 40 leaves 33 data bytes, 255 leaves 248.
  const int32_t chunk = block_size - BlockBuffer::kHeaderSize;
  const int32_t got = state_.DataFile->Read(read_ahead_.data(), chunk);
  if (got < 0 || got > chunk) throw FileError("data file read returned an impossible count");
  return got;
}

void FileSend::SendFile() {
  blocks_.BeginFile();
  const uint8_t file_type = FileTypeOf(state_.CurrentFileName);
  blocks_.ShowProgress(transfer_.BytesTransferred);
  uint16_t counter = 0;

  if (Failed(codes_.ExchangeOpeningCode(kCodeGoo, kCodeGoo))) return;

  // The type byte is the block's only data: 7 header bytes and this one make kTypeBlockLength.
  transfer_.Block.Bytes[BlockBuffer::kHeaderSize] = file_type;
  if (Failed(blocks_.SendBlock(0, kTypeBlockLength, kTypeBlockNextLength))) return;

  if (Failed(codes_.ExchangeCode(kCodeAck, kCodeSendBlock))) return;
  if (Failed(codes_.ExchangeCode(kCodeSyn, kCodeSyn))) return;
  if (Failed(codes_.ExchangeCodeThenAwait(kCodeSendBlock, kCodeGoo))) return;

  int32_t chunk_length = ReadChunk();
  auto next_length = static_cast<int16_t>(chunk_length + BlockBuffer::kHeaderSize);
  if (Failed(blocks_.SendBlock(0, BlockBuffer::kHeaderSize, static_cast<uint8_t>(next_length)))) {
    return;
  }

  // With block size 40, a 100-byte file gives chunks of 33, 33, 33 and 1, sent as blocks of 40,
  // 40, 40 and 8 bytes numbered 1, 2, 3 and 0xFF04. An empty file still sends one header-only
  // block here, numbered 0xFF01.
  do {
    const int16_t length = next_length;
    // The chunk must be copied out before ReadChunk overwrites read_ahead_ with the next one.
    std::copy_n(read_ahead_.begin(), chunk_length,
                transfer_.Block.Bytes.begin() + BlockBuffer::kHeaderSize);
    chunk_length = ReadChunk();
    next_length = static_cast<int16_t>(chunk_length + BlockBuffer::kHeaderSize);
    counter = NextBlockNumber(counter);
    // An empty read-ahead means the block in hand is the last; its marked number also ends the
    // loop.
    if (next_length == BlockBuffer::kHeaderSize) counter = MarkLastBlock(counter);
    if (Failed(blocks_.SendBlock(counter, length, static_cast<uint8_t>(next_length)))) return;
  } while (!IsLastBlock(counter));

  if (Failed(codes_.ExchangeCode(kCodeAck, kCodeSendBlock))) return;
  // The receiver's sequence is complete once it has heard our "SYN"; these two only give it the
  // chance to hear the end, so their outcome does not decide ours.
  codes_.ExchangeCode(kCodeSyn, kCodeSyn);
  if (settings_.Turbo) {
    codes_.SendCodeUntilQuiet(kCodeSendBlock, kCodeSyn);
  } else {
    codes_.ExchangeCodeShort(kCodeSendBlock, kCodeSendBlock);
  }
  transfer_.TransferComplete = true;
  console_.Write("\r\n\r\n");
}

}  // namespace kelvor
