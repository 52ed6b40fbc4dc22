// Each operation is one INT 14h call; the resident driver owns the port, its buffers and its
// interrupt service.
#include "seriallink/fossil/fossil_access.h"

#include "platform/pc_hardware.h"

namespace kelvor {

namespace {

// A driver whose highest function is below this is older than the interface this program uses.
constexpr uint8_t kLowestHighestFunction = 0x1B;
// The rate codes this program asks for: 300 to 9600 bit/s (010 to 111). Every other rate gives
// 000, which the driver takes as 19200.
constexpr uint8_t kFirstRateCodeAsked = 2;

uint8_t RateCode(int32_t rate) {
  // The rate's low 16 bits are compared, as a 16-bit rate would be.
  const auto low = static_cast<uint16_t>(rate);
  for (uint8_t code = kFirstRateCodeAsked; code < kFossilRateOfCode.size(); ++code) {
    if (low == kFossilRateOfCode[code]) return static_cast<uint8_t>(code << kFossilRateCodeShift);
  }
  return 0;
}

uint8_t DataBitsCode(uint8_t data_bits) {
  switch (data_bits) {
    case 6:
      return 0x01;
    case 7:
      return 0x02;
    case 8:
      return 0x03;
    default:
      return 0x00;
  }
}

}  // namespace

uint8_t FossilParamByte(int32_t rate, char parity, uint8_t data_bits, uint8_t stop_bits) {
  uint8_t value = RateCode(rate);
  if (parity == 'O') value = static_cast<uint8_t>(value | kLcrParityOdd);
  if (parity == 'E') value = static_cast<uint8_t>(value | kLcrParityEven);
  if (stop_bits == 2) value = static_cast<uint8_t>(value | kLcrTwoStopBits);
  return static_cast<uint8_t>(value | DataBitsCode(data_bits));
}

FossilAccess::FossilAccess(Hardware& hardware, Console& console)
    : hardware_(hardware), console_(console) {}

Int14Registers FossilAccess::Call(PortNumber port, uint8_t function, uint8_t argument) {
  Int14Registers registers;
  registers.AX = static_cast<uint16_t>(function << 8 | argument);
  registers.DX = static_cast<uint16_t>(port - 1);
  hardware_.Interrupt14(registers);
  return registers;
}

bool FossilAccess::FossilInit(PortNumber port) {
  Int14Registers registers;
  registers.AX = static_cast<uint16_t>(kFossilInitialise << 8);
  registers.BX = 0x0000;  // no address of a break flag
  registers.DX = static_cast<uint16_t>(port - 1);
  hardware_.Interrupt14(registers);
  if (registers.AX != kFossilSignature) {
    console_.WriteLine("ERROR! Fossil driver not installed.");
    console_.WriteLine();
    return false;
  }
  if (registers.BL() < kLowestHighestFunction) {
    console_.WriteLine("ERROR! This fossil driver is not supported.");
    console_.WriteLine();
    Call(port, kFossilRelease);
    return false;
  }
  return true;
}

void FossilAccess::FossilSetParams(PortNumber port, int32_t rate, char parity, uint8_t data_bits,
                                   uint8_t stop_bits) {
  Call(port, kFossilSetParameters, FossilParamByte(rate, parity, data_bits, stop_bits));
}

void FossilAccess::FossilPutByte(PortNumber port, uint8_t byte) {
  Call(port, kFossilSendWaiting, byte);
}

uint8_t FossilAccess::FossilGetByte(PortNumber port) {
  return Call(port, kFossilReceiveWaiting).AL();
}

bool FossilAccess::FossilByteReady(PortNumber port) {
  return (Call(port, kFossilStatus).AX & kFossilReceiveReady) != 0;
}

bool FossilAccess::FossilCarrier(PortNumber port) {
  return (Call(port, kFossilStatus).AX & kFossilCarrier) != 0;
}

void FossilAccess::FossilDeinit(PortNumber port) {
  Call(port, kFossilRelease);
}

void FossilAccess::FossilPurgeOutput(PortNumber port) {
  Call(port, kFossilPurgeOutput);
}

void FossilAccess::FossilPurgeInput(PortNumber port) {
  Call(port, kFossilPurgeInput);
}

}  // namespace kelvor
