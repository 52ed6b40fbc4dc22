// The UART driver's record of one COM port: where the UART sits, the options a client sets before
// opening it, the state shared between the foreground and the interrupt service, and the rings.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/pc_hardware.h"

namespace kelvor {

// Called with the port number; set in the port record before the port is opened.
using UartHandler = std::function<void(uint16_t port)>;

inline constexpr uint16_t kUartDefaultBufferSize = 2048;
// What LineStatus holds after a transmit stall: no bit an 8250 sets, the driver's own mark.
inline constexpr uint8_t kLineStatusTransmitStalled = 0x80;

struct UartPortRecord {
  bool IsOpen = false;
  uint8_t SlotNumber = 0;
  uint8_t Irq = 0;
  uint8_t Vector = 0;
  uint16_t BasePort = 0;
  // The LSR as last read, kLsrOverrun after a byte was lost to a full receive ring,
  // kLineStatusTransmitStalled after a transmit stall.
  uint8_t LineStatus = 0;
  uint8_t ModemStatus = 0;

  // Options: a client sets them before the open; the system leaves them as they are.
  bool ObeyXonXoff = false;
  bool CtsFlow = false;
  bool DsrFlow = false;
  bool DcdFlow = false;
  bool SendXonXoff = false;
  bool RtsFlow = true;
  bool DtrFlow = false;
  bool KeepXonXoff = true;

  // Shared with the interrupt service.
  bool TxEnabled = true;
  bool RemoteEnabled = true;
  bool XoffReceived = false;
  bool CtsHeld = false;
  bool DsrHeld = false;
  bool DcdHeld = false;
  // True while no transmitter-empty interrupt is on its way, so the next byte goes to THR directly.
  bool TxIdle = true;
  // XON or XOFF waiting for the next transmitter-empty interrupt; 0 means none.
  uint8_t PendingControl = 0;

  UartHandler LineErrorHandler;
  UartHandler ModemChangeHandler;

  // A buffer set before the open is the client's: used as it is (its size field must match) and
  // never freed by the driver.
  uint8_t* RxBuffer = nullptr;
  uint16_t RxSize = kUartDefaultBufferSize;
  uint16_t RxHead = 0;
  uint16_t RxTail = 0;
  uint8_t* TxBuffer = nullptr;
  uint16_t TxSize = kUartDefaultBufferSize;
  uint16_t TxHead = 0;
  uint16_t TxTail = 0;
  bool RxOwned = true;
  bool TxOwned = true;
};

// Whether a modem input held the transmitter when ModemStatus was last read.
inline bool ModemLinesHold(const UartPortRecord& record) {
  return record.CtsHeld || record.DsrHeld || record.DcdHeld;
}

// Sets the Held flags from ModemStatus: each modem input the client chose for flow control holds
// the transmitter while it is low. Returns whether any of them holds it now.
inline bool UpdateModemHolds(UartPortRecord& record) {
    record.CtsHeld = record.CtsFlow && (record.ModemStatus & kMsrCts) == 0;
  record.DsrHeld = record.DsrFlow && (record.ModemStatus & kMsrDsr) == 0;
  record.DcdHeld = record.DcdFlow && (record.ModemStatus & kMsrDcd) == 0;
  return ModemLinesHold(record);
}

}  // namespace kelvor
