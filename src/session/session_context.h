// What one session works with: the program's records and the layers below session control. The
// session loop hands it to the sending and receiving sides and to the batch header.
#pragma once

#include "platform/console.h"
#include "platform/dos.h"
#include "protocol/protocol.h"
#include "records/transfer_state.h"
#include "seriallink/port_access.h"
#include "records/session_settings.h"
#include "records/session_state.h"

namespace kelvor {

struct SessionContext {
  Dos& dos;
  Console& console;
  PortAccess& port;
  Protocol& protocol;
  const SessionSettings& settings;
  SessionState& state;
  TransferState& transfer;
};

}  // namespace kelvor
