// The built-in UART interrupt driver: port table, interrupt-sharing slots, open and close,
// interrupt service, ring buffers and flow control, on 8250/16450 UARTs.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "seriallink/hardware/hardware.h"

namespace kelvor {

// Called with the port number; set in the port record before the port is opened.
using UartHandler = std::function<void(uint16_t port)>;

struct UartPortRecord;  // defined with the driver's internals
struct UartIrqSlot;

class UartDriver {
 public:
  explicit UartDriver(Hardware& hardware);
  ~UartDriver();
  UartDriver(const UartDriver&) = delete;
  UartDriver& operator=(const UartDriver&) = delete;

  void UartInit();
  void UartShutdown();
  bool UartOpen(uint16_t port, int32_t rate, uint16_t data_bits, char parity, uint16_t stop_bits);
  void UartClose(uint16_t port);
  uint8_t UartLastError() const;

  bool UartPutByte(uint16_t port, uint8_t byte);
  bool UartGetByte(uint16_t port, uint8_t& byte);
  bool UartByteReady(uint16_t port);
  void UartFlushInput(uint16_t port);
  void UartFlushOutput(uint16_t port);
  void UartSetDtr(uint16_t port, bool on);
  void UartSetRts(uint16_t port, bool on);
};

}  // namespace kelvor
