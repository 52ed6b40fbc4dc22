// Receives one file into the data file that session control has created, mirroring the
// sender's message sequence.
#pragma once

#include "protocol/block_exchange.h"
#include "protocol/control_codes.h"
#include "records/transfer_state.h"
#include "seriallink/port_access.h"
#include "records/session_state.h"

namespace kelvor {

class FileReceive {
 public:
  FileReceive(ControlCodes& codes, BlockExchange& blocks, PortAccess& port, SessionState& state,
              TransferState& transfer);

  void ReceiveFile();

 private:
  // Whether the transfer ends at this step; a lost carrier is then its cause, whatever the step
  // recorded.
  bool Failed(bool step_ok) { return GivesUp(step_ok, port_, transfer_); }

  ControlCodes& codes_;
  BlockExchange& blocks_;
  PortAccess& port_;
  SessionState& state_;
  TransferState& transfer_;
};

}  // namespace kelvor
