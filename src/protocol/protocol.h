// The Kelvor protocol as session control sees it: send or receive one file over an open port.
#pragma once

#include "platform/console.h"
#include "protocol/block_exchange.h"
#include "protocol/control_codes.h"
#include "protocol/file_receive.h"
#include "protocol/file_send.h"
#include "records/transfer_state.h"
#include "seriallink/port_access.h"
#include "records/session_settings.h"
#include "records/session_state.h"

namespace kelvor {

class Protocol {
 public:
  Protocol(PortAccess& port, Console& console, const SessionSettings& settings, SessionState& state,
           TransferState& transfer);
  // The parts refer to each other, so the bundle stays where it was built.
  Protocol(const Protocol&) = delete;
  Protocol& operator=(const Protocol&) = delete;

  // Sends SessionState::DataFile, open for reading at its start; sets TransferComplete when the
  // file got through. A failing read of the data file throws FileError.
  void SendFile();
  // Receives into SessionState::DataFile, newly created; sets TransferComplete when the file got
  // through. A failing or short write of the data file throws FileError.
  void ReceiveFile();

  ControlCodes& Codes() { return codes_; }
  BlockExchange& Blocks() { return blocks_; }

 private:
  ControlCodes codes_;
  BlockExchange blocks_;
  FileSend send_;
  FileReceive receive_;
};

}  // namespace kelvor
