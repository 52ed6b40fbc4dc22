// Stand-in until the session loop is built: no session runs.
#include "session/session_loop.h"

namespace kelvor {

SessionLoop::SessionLoop(Dos& dos, PortAccess& port, UartDriver& uart, Protocol& protocol,
                         const SessionSettings& settings, SessionState& state,
                         TransferState& transfer)
    : dos_(dos),
      port_(port),
      uart_(uart),
      protocol_(protocol),
      settings_(settings),
      state_(state),
      transfer_(transfer) {}

void SessionLoop::RunSessions() {}

}  // namespace kelvor
