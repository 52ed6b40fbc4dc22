// Each operation is one INT 14h call; the resident driver owns the port, its buffers and its
// interrupt service.
#include "seriallink/fossil/fossil_access.h"

namespace kelvor {

namespace {

constexpr uint8_t kSetParameters = 0x00;
constexpr uint8_t kPutByte = 0x01;
constexpr uint8_t kGetByte = 0x02;
constexpr uint8_t kStatus = 0x03;
constexpr uint8_t kInitialise = 0x04;
constexpr uint8_t kRelease = 0x05;
constexpr uint8_t kPurgeOutput = 0x09;
constexpr uint8_t kPurgeInput = 0x0A;

constexpr uint16_t kSignature = 0x1954;
// A driver whose highest function is below this is older than the interface this program uses.
constexpr uint8_t kLowestHighestFunction = 0x1B;

constexpr uint8_t kStatusReceiveReady = 0x01;  // AH
constexpr uint8_t kStatusCarrier = 0x80;       // AL

constexpr uint8_t kParityOdd = 0x08;
constexpr uint8_t kParityEven = 0x18;
constexpr uint8_t kTwoStopBits = 0x04;

// Rate codes for bits 7 to 5 of the parameter byte. A rate that is none of these gives 000,
// which the driver takes as 19200.
uint8_t RateCode(int32_t rate) {
  switch (static_cast<uint16_t>(rate)) {
    case 300:
      return 0x40;
    case 600:
      return 0x60;
    case 1200:
      return 0x80;
    case 2400:
      return 0xA0;
    case 4800:
      return 0xC0;
    case 9600:
      return 0xE0;
    default:
      return 0x00;
  }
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
  if (parity == 'O') value = static_cast<uint8_t>(value | kParityOdd);
  if (parity == 'E') value = static_cast<uint8_t>(value | kParityEven);
  if (stop_bits == 2) value = static_cast<uint8_t>(value | kTwoStopBits);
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
  registers.AX = static_cast<uint16_t>(kInitialise << 8);
  registers.BX = 0x0000;  // no address of a break flag
  registers.DX = static_cast<uint16_t>(port - 1);
  hardware_.Interrupt14(registers);
  if (registers.AX != kSignature) {
    console_.WriteLine("ERROR! Fossil driver not installed.");
    console_.WriteLine();
    return false;
  }
  if (registers.BL() < kLowestHighestFunction) {
    console_.WriteLine("ERROR! This fossil driver is not supported.");
    console_.WriteLine();
    Call(port, kRelease);
    return false;
  }
  return true;
}

void FossilAccess::FossilSetParams(PortNumber port, int32_t rate, char parity, uint8_t data_bits,
                                   uint8_t stop_bits) {
  Call(port, kSetParameters, FossilParamByte(rate, parity, data_bits, stop_bits));
}

void FossilAccess::FossilPutByte(PortNumber port, uint8_t byte) {
  Call(port, kPutByte, byte);
}

uint8_t FossilAccess::FossilGetByte(PortNumber port) {
  return Call(port, kGetByte).AL();
}

bool FossilAccess::FossilByteReady(PortNumber port) {
  return (Call(port, kStatus).AH() & kStatusReceiveReady) != 0;
}

bool FossilAccess::FossilCarrier(PortNumber port) {
  return (Call(port, kStatus).AL() & kStatusCarrier) != 0;
}

void FossilAccess::FossilDeinit(PortNumber port) {
  Call(port, kRelease);
}

void FossilAccess::FossilPurgeOutput(PortNumber port) {
  Call(port, kPurgeOutput);
}

void FossilAccess::FossilPurgeInput(PortNumber port) {
  Call(port, kPurgeInput);
}

}  // namespace kelvor
