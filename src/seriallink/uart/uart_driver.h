// The built-in UART interrupt driver: port table, interrupt-sharing slots, open and close,
// interrupt service, ring buffers and flow control, on 8250/16450 UARTs.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "platform/hardware.h"
#include "seriallink/uart/uart_irq_slot.h"
#include "seriallink/uart/uart_port_record.h"

namespace kelvor {

// Codes left in UartLastError by UartOpen.
enum UartOpenError : uint8_t {
  kUartOk = 0,
  kUartBadPort = 1,
  kUartBadRate = 2,
  kUartBadDataBits = 3,
  kUartBadStopBits = 4,
  kUartBadParity = 5,
  kUartBadBufferSize = 6,
  kUartNoMemory = 7,
  kUartNoUart = 8,
  kUartNoSlot = 9,
};

inline constexpr uint16_t kUartPortCount = 4;
// How many 1 ms waits a transmit stall may last (in UartClose and UartPutByte).
inline constexpr int32_t kUartStallLimitMs = 1000;
inline constexpr uint8_t kXon = 0x11;
inline constexpr uint8_t kXoff = 0x13;

class UartDriver {
 public:
  explicit UartDriver(Hardware& hardware);
  // Leaves the machine holding nothing of the driver: open ports are released without draining
  // and the driver's termination handler, if still first in the chain, is taken out of it.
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

  // The record of port 1 to 4: a client sets the options, sizes, buffers and handlers here before
  // opening the port, and reads the line and modem status. Throws std::out_of_range otherwise.
  UartPortRecord& PortRecord(uint16_t port);
  const UartPortRecord& PortRecord(uint16_t port) const;
  // Slot 1 to 4. Throws std::out_of_range otherwise.
  const UartIrqSlot& IrqSlot(uint8_t slot) const;
  // The interrupt entry point of slot 1 to 4, as it is installed on the slot's vector.
  Routine EntryPoint(uint8_t slot);
  // The driver's termination handler, as UartInit installs it.
  Routine ShutdownRoutine();

 private:
  template <uint8_t Slot>
  static void UartEntry(void* driver);
  static void ShutdownEntry(void* driver);

  void UartService(uint8_t slot);
  void ServePort(uint16_t port);
  // The service routine's receive step: takes the byte from the UART into the receive ring.
  void StoreReceivedByte(UartPortRecord& record, uint16_t port);
  void UartStartTransmit(uint16_t port);
  void UartStopRemote(uint16_t port);
  void UartResumeRemote(uint16_t port);
  void SetModemControlBit(uint16_t port, uint8_t bit, bool on);
  bool IsOpenPort(uint16_t port) const;
  // The steps of UartOpen, in order.
  static uint8_t CheckOpenArguments(const UartPortRecord& record, int32_t rate,
                                    uint16_t data_bits, char parity, uint16_t stop_bits);
  uint8_t CheckBuffersFit(UartPortRecord& record);
  bool AllocateBuffers(UartPortRecord& record);
  void ProgramLine(UartPortRecord& record, int32_t rate, uint16_t data_bits, char parity,
                   uint16_t stop_bits);
  bool JoinIrqSlot(UartPortRecord& record, uint16_t port);
  // Frees the buffers the driver allocated (not a client's) and forgets them.
  void FreeOwnedBuffers(UartPortRecord& record);
  // Everything of close after the drain: interrupts off, slot left, buffers freed.
  void Release(UartPortRecord& record, uint16_t port);

  Hardware& hardware_;
  std::array<UartPortRecord, kUartPortCount> ports_{};
  std::array<UartIrqSlot, 4> slots_{};
  uint8_t last_error_ = kUartOk;
  Routine previous_exit_handler_;
};

}  // namespace kelvor
