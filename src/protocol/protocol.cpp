/*
 * Ties the code exchange, block exchange, sender and receiver to one port and transfer record;
 * codes_ and blocks_ are built before the two parts that hold references to them.
 */
#include "protocol/protocol.h"

namespace kelvor {

Protocol::Protocol(PortAccess& port, Console& console, const SessionSettings& settings,
                   SessionState& state, TransferState& transfer)
    : codes_(port, settings, transfer),
      blocks_(codes_, port, console, settings, transfer),
      send_(codes_, blocks_, port, console, settings, state, transfer),
      receive_(codes_, blocks_, port, state, transfer) {}

void Protocol::SendFile() {
  send_.SendFile();
}

void Protocol::ReceiveFile() {
  receive_.ReceiveFile();
}

}  // namespace kelvor
