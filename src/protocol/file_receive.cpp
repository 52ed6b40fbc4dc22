#include "protocol/file_receive.h"

#include "platform/file_error.h"
#include "protocol/blocks.h"
#include "protocol/file_send.h"

namespace kelvor {

FileReceive::FileReceive(ControlCodes& codes, BlockExchange& blocks, PortAccess& port,
                         SessionState& state, TransferState& transfer)
    : codes_(codes), blocks_(blocks), port_(port), state_(state), transfer_(transfer) {}

void FileReceive::ReceiveFile() {
  blocks_.BeginFile();
  if (!state_.DataFile) throw FileError("no data file is open to receive into");

  if (Failed(codes_.ExchangeReceiverOpening(kCodeGoo, kCodeAck))) return;
  // Neither the file type nor the announced length of the type block matters to this side.
  if (Failed(blocks_.ReceiveBlock(kTypeBlockLength))) return;
  if (Failed(codes_.ExchangeCode(kCodeSendBlock, kCodeSyn))) return;
  if (Failed(codes_.ExchangeCode(kCodeSyn, kCodeSendBlock))) return;
  // The sender hears one "GOO" in its tries and waits for the next.
  if (Failed(codes_.ExchangeCodeOfferedAgain(kCodeGoo, kCodeAck))) return;
  if (Failed(blocks_.ReceiveBlock(BlockBuffer::kHeaderSize))) return;

  int16_t expected = NextBlockSizeOf(transfer_.Block);
  bool last = false;
  do {
    if (Failed(blocks_.ReceiveBlock(expected))) return;
    const int16_t data_length = static_cast<int16_t>(expected - BlockBuffer::kHeaderSize);
    if (data_length > 0) {
      state_.DataFile->Write(transfer_.Block.Bytes.data() + BlockBuffer::kHeaderSize, data_length);
    }
    expected = NextBlockSizeOf(transfer_.Block);
    last = IsLastBlock(BlockNumberOf(transfer_.Block));
  } while (!last);

  if (Failed(codes_.ExchangeCode(kCodeSendBlock, kCodeSyn))) return;
  // The sender is complete once it hears this; its own "S/B" is answered by nobody (but turbo).
  if (codes_.ExchangeCode(kCodeSyn, kCodeSendBlock)) codes_.AnswerClosing(kCodeSendBlock);
  transfer_.TransferComplete = true;
}

}  // namespace kelvor
