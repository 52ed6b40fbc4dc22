// The UART driver's port table, interrupt-sharing slots, initialisation, open and close.
#include "seriallink/uart/uart_driver.h"

#include <stdexcept>

#include "platform/letter_case.h"
#include "platform/pc_hardware.h"

namespace kelvor {

namespace {

static_assert(kUartPortCount == kComPositions);

// DTR, RTS, OUT1 and OUT2: the modem lines up and the interrupt line connected.
constexpr uint8_t kMcrOpen = kMcrDtr | kMcrRts | kMcrOut1 | kMcrOut2;

// The driver's own table, the PC's standard places; it does not consult the BIOS list of COM
// ports.
UartPortRecord DefaultRecord(uint16_t port) {
  UartPortRecord record;
  record.BasePort = kComBasePorts[port - 1];
  record.Irq = kComIrqs[port - 1];
  record.Vector = static_cast<uint8_t>(kFirstIrqVector + record.Irq);
  return record;
}

uint8_t LineControlByte(uint16_t data_bits, char parity, uint16_t stop_bits) {
  uint8_t value = static_cast<uint8_t>(data_bits - 5);
  if (stop_bits == 2) value |= kLcrTwoStopBits;
  switch (parity) {
    case 'O':
      value |= kLcrParityOdd;
      break;
    case 'E':
      value |= kLcrParityEven;
      break;
    case '1':
      value |= kLcrParityMark;
      break;
    case '0':
      value |= kLcrParitySpace;
      break;
    default:
      break;
  }
  return value;
}

bool KnownParity(char parity) {
  return parity == 'N' || parity == 'O' || parity == 'E' || parity == '1' || parity == '0';
}

}  // namespace

UartDriver::UartDriver(Hardware& hardware) : hardware_(hardware) {
  for (uint16_t port = 1; port <= kUartPortCount; ++port) ports_[port - 1] = DefaultRecord(port);
}

UartDriver::~UartDriver() {
  for (uint16_t port = 1; port <= kUartPortCount; ++port) {
    UartPortRecord& record = ports_[port - 1];
    if (record.IsOpen) Release(record, port);
  }
  if (hardware_.GetExitHandler() == ShutdownRoutine()) {
    hardware_.SetExitHandler(previous_exit_handler_);
  }
}

template <uint8_t Slot>
void UartDriver::UartEntry(void* driver) {
  static_cast<UartDriver*>(driver)->UartService(Slot);
}

void UartDriver::ShutdownEntry(void* driver) {
  static_cast<UartDriver*>(driver)->UartShutdown();
}

Routine UartDriver::EntryPoint(uint8_t slot) {
  switch (slot) {
    case 1:
      return Routine{&UartEntry<1>, this};
    case 2:
      return Routine{&UartEntry<2>, this};
    case 3:
      return Routine{&UartEntry<3>, this};
    case 4:
      return Routine{&UartEntry<4>, this};
    default:
      throw std::out_of_range("UART slot number");
  }
}

Routine UartDriver::ShutdownRoutine() {
  return Routine{&ShutdownEntry, this};
}

UartPortRecord& UartDriver::PortRecord(uint16_t port) {
  return ports_.at(port - 1u);
}

const UartPortRecord& UartDriver::PortRecord(uint16_t port) const {
  return ports_.at(port - 1u);
}

const UartIrqSlot& UartDriver::IrqSlot(uint8_t slot) const {
  return slots_.at(slot - 1u);
}

uint8_t UartDriver::UartLastError() const {
  return last_error_;
}

bool UartDriver::IsOpenPort(uint16_t port) const {
  return port >= 1 && port <= kUartPortCount && ports_[port - 1].IsOpen;
}

void UartDriver::UartInit() {
  for (uint16_t port = 1; port <= kUartPortCount; ++port) ports_[port - 1] = DefaultRecord(port);
  slots_.fill(UartIrqSlot{});
  last_error_ = kUartOk;
  // A second UartInit must not chain the driver's handler to itself, which would never end.
  const Routine installed = hardware_.GetExitHandler();
  if (installed == ShutdownRoutine()) return;
  previous_exit_handler_ = installed;
  hardware_.SetExitHandler(ShutdownRoutine());
}

void UartDriver::UartShutdown() {
  for (uint16_t port = 1; port <= kUartPortCount; ++port) UartClose(port);
  hardware_.SetExitHandler(previous_exit_handler_);
}

bool UartDriver::UartOpen(uint16_t port, int32_t rate, uint16_t data_bits, char parity,
                          uint16_t stop_bits) {
  if (port < 1 || port > kUartPortCount) {
    last_error_ = kUartBadPort;
    return false;
  }
  UartPortRecord& record = ports_[port - 1];

  if (record.IsOpen) {
    UartClose(port);
  } else {
    hardware_.OutPort(static_cast<uint16_t>(record.BasePort + kUartIer), kIerNone);
  }

  parity = UpperCaseLetter(parity);
  last_error_ = CheckOpenArguments(record, rate, data_bits, parity, stop_bits);
  if (last_error_ == kUartOk) last_error_ = CheckBuffersFit(record);
  if (last_error_ == kUartOk) {
    const uint8_t iir = hardware_.InPort(static_cast<uint16_t>(record.BasePort + kUartIir));
    if ((iir & kIirMustBeClear) != 0) last_error_ = kUartNoUart;
  }
  if (last_error_ != kUartOk) return false;

  if (!AllocateBuffers(record)) {
    last_error_ = kUartNoMemory;
    return false;
  }
  ProgramLine(record, rate, data_bits, parity, stop_bits);
  if (!JoinIrqSlot(record, port)) {
    FreeOwnedBuffers(record);
    last_error_ = kUartNoSlot;
    return false;
  }

  record.IsOpen = true;
  hardware_.OutPort(static_cast<uint16_t>(record.BasePort + kUartMcr), kMcrOpen);
  hardware_.OutPort(static_cast<uint16_t>(record.BasePort + kUartIer), kIerAll);
  hardware_.EnableInterrupts();
  record.TxEnabled = !UpdateModemHolds(record);
  // A service routine run as interrupts came back on may have changed either.
  return record.IsOpen && last_error_ == kUartOk;
}

uint8_t UartDriver::CheckOpenArguments(const UartPortRecord& record, int32_t rate,
                                       uint16_t data_bits, char parity, uint16_t stop_bits) {
  if (rate < 50 || rate > kBaudRateAtDivisorOne) return kUartBadRate;
  if (data_bits < 5 || data_bits > 8) return kUartBadDataBits;
  if (stop_bits < 1 || stop_bits > 2) return kUartBadStopBits;
  if (!KnownParity(parity)) return kUartBadParity;
  if (record.RxSize < 2 || record.RxSize > 32767 || record.TxSize < 2 || record.TxSize > 32767) {
    return kUartBadBufferSize;
  }
  return kUartOk;
}

uint8_t UartDriver::CheckBuffersFit(UartPortRecord& record) {
  // Prove that both buffers fit at once, without keeping either: a shortage is then a code here
  // and never an allocation that fails later.
  uint8_t result = kUartOk;
  record.RxOwned = false;
  record.TxOwned = false;
  if (record.RxBuffer == nullptr) {
    if (record.RxSize > hardware_.LargestFreeBlock()) {
      result = kUartNoMemory;
    } else {
      record.RxBuffer = hardware_.HeapAllocate(record.RxSize);
      if (record.RxBuffer == nullptr) {
        result = kUartNoMemory;
      } else {
        record.RxOwned = true;
      }
    }
  }
  if (record.TxBuffer == nullptr) {
    if (record.TxSize > hardware_.LargestFreeBlock()) {
      result = kUartNoMemory;
    } else {
      record.TxOwned = true;
    }
  }
  // Only the receive buffer was taken for the test; the transmit one is still null.
  FreeOwnedBuffers(record);
  return result;
}

bool UartDriver::AllocateBuffers(UartPortRecord& record) {
  if (record.RxBuffer == nullptr) record.RxBuffer = hardware_.HeapAllocate(record.RxSize);
  if (record.TxBuffer == nullptr) record.TxBuffer = hardware_.HeapAllocate(record.TxSize);
  if (record.RxBuffer == nullptr || record.TxBuffer == nullptr) {
    // The memory test said both fit; a heap that disagrees still gets a refusal, not a crash.
    FreeOwnedBuffers(record);
    return false;
  }
  record.RxHead = 0;
  record.RxTail = 0;
  record.TxHead = 0;
  record.TxTail = 0;
  return true;
}

void UartDriver::FreeOwnedBuffers(UartPortRecord& record) {
  if (record.RxOwned && record.RxBuffer != nullptr) {
    hardware_.HeapFree(record.RxBuffer, record.RxSize);
    record.RxBuffer = nullptr;
  }
  if (record.TxOwned && record.TxBuffer != nullptr) {
    hardware_.HeapFree(record.TxBuffer, record.TxSize);
    record.TxBuffer = nullptr;
  }
}

void UartDriver::ProgramLine(UartPortRecord& record, int32_t rate, uint16_t data_bits,
                             char parity, uint16_t stop_bits) {
  const uint16_t base = record.BasePort;
  const auto divisor = static_cast<uint16_t>(kBaudRateAtDivisorOne / rate);
  hardware_.OutPort(static_cast<uint16_t>(base + kUartLcr), kLcrDlab);
  hardware_.OutPort(static_cast<uint16_t>(base + kUartDlm), static_cast<uint8_t>(divisor >> 8));
  hardware_.OutPort(static_cast<uint16_t>(base + kUartDll), static_cast<uint8_t>(divisor & 0xFF));
  hardware_.OutPort(static_cast<uint16_t>(base + kUartLcr),
                    LineControlByte(data_bits, parity, stop_bits));

  record.LineStatus = hardware_.InPort(static_cast<uint16_t>(base + kUartLsr));
  record.ModemStatus = hardware_.InPort(static_cast<uint16_t>(base + kUartMsr));
  hardware_.InPort(static_cast<uint16_t>(base + kUartData));

  record.XoffReceived = false;
  record.TxIdle = true;
  record.RemoteEnabled = true;
  // An XON or XOFF left over from the last time the port was open belongs to that session; sent
  // now it would stop a remote that this open has just told (by raising RTS and DTR) to go on.
  record.PendingControl = 0;
}

bool UartDriver::JoinIrqSlot(UartPortRecord& record, uint16_t port) {
  UartIrqSlot* shared = nullptr;
  uint8_t shared_number = 0;
  uint8_t free_number = 0;
  for (uint8_t number = 1; number <= slots_.size(); ++number) {
    UartIrqSlot& slot = slots_[number - 1];
    if (slot.UserCount > 0 && slot.Vector == record.Vector) {
      shared = &slot;
      shared_number = number;
      break;
    }
    if (slot.UserCount == 0 && free_number == 0) free_number = number;
  }

  if (shared != nullptr) {
    // The slot's service routine may be running for its other ports; it must never see the list
    // half-changed, nor this port listed before its UART is ready.
    hardware_.DisableInterrupts();
    shared->UserCount = static_cast<uint8_t>(shared->UserCount + 1);
    shared->Ports[shared->UserCount - 1] = port;
    record.SlotNumber = shared_number;
    return true;
  }
  // Four ports, four slots, and this port holds none (it was closed above): at most three slots
  // are taken, so one is free. The refusal stays, with the design's own code, so that a slot
  // table some later change got wrong ends in an error and never in a write through slot 0.
  if (free_number == 0) return false;
  UartIrqSlot& slot = slots_[free_number - 1];
  record.SlotNumber = free_number;
  slot.UserCount = 1;
  slot.Ports[0] = port;
  slot.Vector = record.Vector;
  slot.PreviousHandler = hardware_.GetVector(record.Vector);
  hardware_.SetVector(record.Vector, EntryPoint(free_number));
  const uint8_t mask = hardware_.InPort(kPicDataPort);
  hardware_.OutPort(kPicDataPort, static_cast<uint8_t>(mask & ~(1u << record.Irq)));
  return true;
}

void UartDriver::UartClose(uint16_t port) {
  if (!IsOpenPort(port)) return;
  UartPortRecord& record = ports_[port - 1];

  // Wait while bytes keep leaving; give up after kUartStallLimitMs waits in a row with no progress.
  int32_t remaining = kUartStallLimitMs;
  uint16_t last = record.TxTail;
  while (record.TxHead != record.TxTail && remaining > 0) {
    --remaining;
    hardware_.Wait(1);
    if (record.TxTail != last) {
      last = record.TxTail;
      remaining = kUartStallLimitMs;
    }
  }
  if (remaining == 0) {
    record.LineStatus = kLineStatusTransmitStalled;
    if (record.LineErrorHandler) record.LineErrorHandler(port);
  }

  Release(record, port);
}

void UartDriver::Release(UartPortRecord& record, uint16_t port) {
  hardware_.OutPort(static_cast<uint16_t>(record.BasePort + kUartIer), kIerNone);

  UartIrqSlot& slot = slots_[record.SlotNumber - 1];
  // The slot's service routine may run for another of its ports; it must see the list whole.
  hardware_.DisableInterrupts();
  for (uint8_t entry = 0; entry < slot.UserCount; ++entry) {
    if (slot.Ports[entry] == port) {
      slot.Ports[entry] = slot.Ports[slot.UserCount - 1];
      slot.UserCount = static_cast<uint8_t>(slot.UserCount - 1);
      break;
    }
  }
  if (slot.UserCount == 0) {
    const uint8_t mask = hardware_.InPort(kPicDataPort);
    hardware_.OutPort(kPicDataPort, static_cast<uint8_t>(mask | (1u << record.Irq)));
    hardware_.SetVector(slot.Vector, slot.PreviousHandler);
  }
  hardware_.EnableInterrupts();

  FreeOwnedBuffers(record);
  record.IsOpen = false;
}

}  // namespace kelvor
