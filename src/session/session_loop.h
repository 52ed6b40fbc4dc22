// The session loop: one use of the port per file-list entry or announced file, then the
// end-of-batch step.
#pragma once

#include <string>

#include "platform/dos.h"
#include "protocol/protocol.h"
#include "records/transfer_state.h"
#include "seriallink/port_access.h"
#include "seriallink/uart/uart_driver.h"
#include "records/session_settings.h"
#include "records/session_state.h"

namespace kelvor {

class SessionLoop {
 public:
  SessionLoop(Dos& dos, PortAccess& port, UartDriver& uart, Protocol& protocol,
              const SessionSettings& settings, SessionState& state, TransferState& transfer);

  // Runs the sessions of the run, then, after a batch send, sends the end-of-batch marker.
  // TransferComplete is left as the last session's transfer set it.
  void RunSessions();

 private:
  // The session's name from the file list: the entry of this session in a batch ("*.*" for an
  // empty list), the first entry otherwise; empty past the end of the list.
  std::string SessionName() const;
  void WriteSessionReport();
  // Snapshot, open, modem lines, carrier check, one side's work, close, restore.
  void RunOneSession();

  Dos& dos_;
  PortAccess& port_;
  UartDriver& uart_;
  Protocol& protocol_;
  const SessionSettings& settings_;
  SessionState& state_;
  TransferState& transfer_;
};

}  // namespace kelvor
