// The session loop: one use of the port per file-list entry or announced file, then the
// end-of-batch step.
#pragma once

#include "platform/dos/dos.h"
#include "protocol/protocol.h"
#include "protocol/transfer_state.h"
#include "seriallink/port_access.h"
#include "seriallink/uart/uart_driver.h"
#include "session/session_settings.h"
#include "session/session_state.h"

namespace kelvor {

class SessionLoop {
 public:
  SessionLoop(Dos& dos, PortAccess& port, UartDriver& uart, Protocol& protocol,
              const SessionSettings& settings, SessionState& state, TransferState& transfer);

  void RunSessions();

 private:
  Dos& dos_;
  PortAccess& port_;
  UartDriver& uart_;
  Protocol& protocol_;
  const SessionSettings& settings_;
  SessionState& state_;
  TransferState& transfer_;
};

}  // namespace kelvor
