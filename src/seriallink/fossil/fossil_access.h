// Access to a resident FOSSIL driver through software interrupt 14h. The driver numbers the ports
// from 0: COM1 is port 0 in DX. The presence check writes its own console messages.
#pragma once

#include <cstdint>

#include "platform/console.h"
#include "platform/hardware.h"
#include "records/session_settings.h"

namespace kelvor {

// The line-parameter byte of function 00h: rate code in bits 7 to 5 (looked up by the rate's low
// 16 bits; 000, which the driver runs at 19200, for any rate it has no code for), parity in bits
// 4 and 3, stop bits in bit 2, data bits in bits 1 and 0.
uint8_t FossilParamByte(int32_t rate, char parity, uint8_t data_bits, uint8_t stop_bits);

class FossilAccess {
 public:
  FossilAccess(Hardware& hardware, Console& console);

  // Function 04h: true when the driver answers with its signature and knows function 1Bh; a
  // driver that knows less is told to release the port again.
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
  // One call with AH = function, AL = argument and DX = the FOSSIL port; the registers after it.
  Int14Registers Call(PortNumber port, uint8_t function, uint8_t argument = 0);

  Hardware& hardware_;
  Console& console_;
};

}  // namespace kelvor
