// The Kelvor protocol as session control sees it: send or receive one file over an open port.
#pragma once

#include "platform/console.h"
#include "protocol/transfer_state.h"
#include "seriallink/port_access.h"
#include "session/session_settings.h"
#include "session/session_state.h"

namespace kelvor {

class Protocol {
 public:
  Protocol(PortAccess& port, Console& console, const SessionSettings& settings,
           SessionState& state, TransferState& transfer);

  // Sends SessionState::DataFile, open for reading at its start; sets TransferComplete when the
  // file got through.
  void SendFile();
  // Receives into SessionState::DataFile, newly created; sets TransferComplete when the file got
  // through.
  void ReceiveFile();
};

}  // namespace kelvor
