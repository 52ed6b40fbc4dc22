// One run of Kelvor: owns every record and layer of the program and is handed the machine it runs
// on. Nothing lives outside it, so two Programs can run in one process.
#pragma once

#include <array>

#include "platform/dos.h"
#include "protocol/protocol.h"
#include "records/transfer_state.h"
#include "seriallink/fossil/fossil_access.h"
#include "platform/hardware.h"
#include "seriallink/port_access.h"
#include "seriallink/uart/uart_driver.h"
#include "records/session_settings.h"
#include "session/session_loop.h"
#include "session/run_environment.h"
#include "records/session_state.h"

namespace kelvor {

class Program {
 public:
  Program(Dos& dos, Hardware& hardware, RunEnvironment environment = {});

  // The whole run, from start-up to the closing lines; returns the exit status: 0 when the last
  // transfer completed, 1 otherwise, 2 after an unexpected file error.
  int Run();

  const SessionSettings& Settings() const { return settings_; }
  const SessionState& State() const { return state_; }
  const TransferState& Transfer() const { return transfer_; }

 private:
  Dos& dos_;
  Hardware& hardware_;
  RunEnvironment environment_;
  SessionSettings settings_;
  SessionState state_;
  TransferState transfer_;
  UartDriver uart_;
  FossilAccess fossil_;
  PortAccess port_;
  Protocol protocol_;
  SessionLoop loop_;
};

}  // namespace kelvor
