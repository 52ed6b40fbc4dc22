// Access to a resident FOSSIL driver through software interrupt 14h.
#pragma once

#include <cstdint>

#include "platform/console.h"
#include "seriallink/hardware/hardware.h"
#include "session/session_settings.h"

namespace kelvor {

class FossilAccess {
 public:
  FossilAccess(Hardware& hardware, Console& console);

  bool FossilInit(PortNumber port);
  void FossilSetParams(PortNumber port, int32_t rate, char parity, uint8_t data_bits,
                       uint8_t stop_bits);
  void FossilPutByte(PortNumber port, uint8_t byte);
  uint8_t FossilGetByte(PortNumber port);
  bool FossilByteReady(PortNumber port);
  bool FossilCarrier(PortNumber port);
  void FossilDeinit(PortNumber port);
  void FossilPurgeOutput(PortNumber port);
  void FossilPurgeInput(PortNumber port);

 private:
  Hardware& hardware_;
  Console& console_;
};

}  // namespace kelvor
