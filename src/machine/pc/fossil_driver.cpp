#include "machine/pc/fossil_driver.h"

#include "machine/pc/pc.h"

namespace kelvor {

namespace {

constexpr uint8_t kRevision = 5;
// How long one wait of the driver lasts before it looks again; the wait also ends at the first
// interrupt after which what it waits for holds.
constexpr int32_t kWaitSliceMilliseconds = 1000;
// Finishing the output gives up when no byte has left for this long: the line is stuck.
constexpr int32_t kSendStallMilliseconds = 1000;


constexpr uint8_t kIerReceivedAndTransmitEmpty = kIerReceived | kIerTransmitEmpty;

}  // namespace

FossilDriver::FossilDriver(Pc& machine, FossilDriverOptions options)
    : machine_(machine), options_(options) {
  for (int i = 0; i < kPorts; ++i) {
    ports_[i].Base = kComBasePorts[i];
    ports_[i].Irq = kComIrqs[i];
  }
  for (int irq = 0; irq < kIrqs; ++irq) {
    holds_[irq].Driver = this;
    holds_[irq].Irq = static_cast<uint8_t>(irq);
  }
}

FossilDriver::~FossilDriver() {
  for (IrqHold& hold : holds_) {
    if (hold.Users > 0) {
      machine_.SetVector(static_cast<uint8_t>(kFirstIrqVector + hold.Irq), hold.Previous);
    }
  }
}

bool FossilDriver::Initialised(uint16_t fossil_port) const {
  return fossil_port < kPorts && ports_[fossil_port].Active;
}

void FossilDriver::Service(Int14Registers& registers) {
  const uint16_t fossil_port = registers.DX;
  if (fossil_port >= kPorts) return;
  const uint8_t function = registers.AH();
  if (function == kFossilInitialise) {
    Initialise(registers, fossil_port);
    return;
  }
  PortState& port = ports_[fossil_port];
  if (!port.Active) {
    // The line's status is there to read before and after the driver owns the port: a program
    // asks for the carrier after releasing the port between two transfers.
    if (function == kFossilStatus && HasUart(port)) registers.AX = Status(port);
    return;
  }
  switch (function) {
    case kFossilSetParameters:
      SetParameters(port, registers.AL());
      registers.AX = Status(port);
      break;
    case kFossilSendWaiting:
      WaitUntilHolds([&] { return port.Sending.size() < options_.TransmitBufferSize; });
      Send(port, registers.AL());
      registers.AX = Status(port);
      break;
    case kFossilReceiveWaiting:
      WaitUntilHolds([&] { return !port.Received.empty(); });
      registers.AX = port.Received.front();
      port.Received.pop_front();
      break;
    case kFossilStatus:
      registers.AX = Status(port);
      break;
    case kFossilRelease:
      Release(port);
      break;
    case kFossilSetDtr: {
      const auto mcr = static_cast<uint16_t>(port.Base + kUartMcr);
      const uint8_t value = machine_.InPort(mcr);
      machine_.OutPort(mcr, registers.AL() != 0 ? static_cast<uint8_t>(value | kMcrDtr)
                                                : static_cast<uint8_t>(value & ~kMcrDtr));
      break;
    }
    case kFossilFinishSending:
      FinishSending(port);
      break;
    case kFossilPurgeOutput:
      port.Sending.clear();
      break;
    case kFossilPurgeInput:
      port.Received.clear();
      port.Overrun = false;
      break;
    case kFossilSendNoWait:
      if (port.Sending.size() < options_.TransmitBufferSize) {
        Send(port, registers.AL());
        registers.AX = 1;
      } else {
        registers.AX = 0;
      }
      break;
    case kFossilPeek:
      registers.AX = port.Received.empty() ? 0xFFFF : port.Received.front();
      break;
    default:
      break;
  }
}

void FossilDriver::Initialise(Int14Registers& registers, uint16_t fossil_port) {
  PortState& port = ports_[fossil_port];
  // Without a UART the driver does not serve the port, and the caller finds no signature.
  if (!HasUart(port)) return;
  registers.AX = kFossilSignature;
  registers.BX = static_cast<uint16_t>(kRevision << 8 | options_.HighestFunction);
  if (port.Active) {
    // A second initialisation starts the port afresh but keeps the line as it is.
    port.Received.clear();
    port.Sending.clear();
    port.Overrun = false;
    return;
  }

  const bool interrupts_were_on = machine_.InterruptsEnabled();
  machine_.DisableInterrupts();
  IrqHold& hold = holds_[port.Irq];
  const auto vector = static_cast<uint8_t>(kFirstIrqVector + port.Irq);
  const auto irq_bit = static_cast<uint8_t>(1u << port.Irq);
  if (hold.Users++ == 0) {
    hold.Previous = machine_.GetVector(vector);
    hold.WasMasked = (machine_.InPort(kPicDataPort) & irq_bit) != 0;
    machine_.SetVector(vector, Routine{&FossilDriver::IrqEntry, &hold});
  }
  machine_.OutPort(static_cast<uint16_t>(port.Base + kUartIer), 0);
  // Whatever the UART still holds from before belongs to no one.
  machine_.InPort(static_cast<uint16_t>(port.Base + kUartLsr));
  machine_.InPort(static_cast<uint16_t>(port.Base + kUartData));
  machine_.InPort(static_cast<uint16_t>(port.Base + kUartMsr));
  machine_.InPort(static_cast<uint16_t>(port.Base + kUartIir));
  const auto mcr = static_cast<uint16_t>(port.Base + kUartMcr);
  machine_.OutPort(
      mcr, static_cast<uint8_t>((machine_.InPort(mcr) & kMcrOut1) | kMcrDtr | kMcrRts | kMcrOut2));
  port.Received.clear();
  port.Sending.clear();
  port.Overrun = false;
  // The transmitter-empty interrupt that enabling it raises tells the service routine the
  // transmitter is free.
  port.TransmitterIdle = false;
  port.Active = true;
  machine_.OutPort(static_cast<uint16_t>(port.Base + kUartIer), kIerReceivedAndTransmitEmpty);
  machine_.OutPort(kPicDataPort, static_cast<uint8_t>(machine_.InPort(kPicDataPort) & ~irq_bit));
  if (interrupts_were_on) machine_.EnableInterrupts();
}

void FossilDriver::Release(PortState& port) {
  // What the program handed over before releasing the port still goes out: the last reply of a
  // transfer is often sent just before the port is let go.
  FinishSending(port);
  const bool interrupts_were_on = machine_.InterruptsEnabled();
  machine_.DisableInterrupts();
  machine_.OutPort(static_cast<uint16_t>(port.Base + kUartIer), 0);
  // DTR and RTS stay as they are: releasing the port between two transfers must not hang up.
  const auto mcr = static_cast<uint16_t>(port.Base + kUartMcr);
  machine_.OutPort(mcr, static_cast<uint8_t>(machine_.InPort(mcr) & ~kMcrOut2));
  port.Active = false;
  port.Received.clear();
  port.Sending.clear();
  port.Overrun = false;
  IrqHold& hold = holds_[port.Irq];
  if (--hold.Users == 0) {
    machine_.SetVector(static_cast<uint8_t>(kFirstIrqVector + port.Irq), hold.Previous);
    const auto irq_bit = static_cast<uint8_t>(1u << port.Irq);
    const uint8_t mask = machine_.InPort(kPicDataPort);
    machine_.OutPort(kPicDataPort, hold.WasMasked ? static_cast<uint8_t>(mask | irq_bit)
                                                  : static_cast<uint8_t>(mask & ~irq_bit));
  }
  if (interrupts_were_on) machine_.EnableInterrupts();
}

void FossilDriver::SetParameters(PortState& port, uint8_t parameters) {
  const auto divisor = static_cast<uint16_t>(
      kBaudRateAtDivisorOne / kFossilRateOfCode[parameters >> kFossilRateCodeShift]);
  const auto framing = static_cast<uint8_t>(parameters & kFossilParameterFraming);
  const auto lcr = static_cast<uint16_t>(port.Base + kUartLcr);
  const bool interrupts_were_on = machine_.InterruptsEnabled();
  machine_.DisableInterrupts();
  machine_.OutPort(lcr, static_cast<uint8_t>(framing | kLcrDlab));
  machine_.OutPort(static_cast<uint16_t>(port.Base + kUartData),
                   static_cast<uint8_t>(divisor & 0xFF));
  machine_.OutPort(static_cast<uint16_t>(port.Base + kUartIer), static_cast<uint8_t>(divisor >> 8));
  machine_.OutPort(lcr, framing);
  if (interrupts_were_on) machine_.EnableInterrupts();
}

void FossilDriver::Send(PortState& port, uint8_t byte) {
  const bool interrupts_were_on = machine_.InterruptsEnabled();
  machine_.DisableInterrupts();
  port.Sending.push_back(byte);
  if (port.TransmitterIdle) StartTransmitter(port);
  if (interrupts_were_on) machine_.EnableInterrupts();
}

void FossilDriver::StartTransmitter(PortState& port) {
  const uint8_t byte = port.Sending.front();
  port.Sending.pop_front();
  port.TransmitterIdle = false;
  machine_.OutPort(static_cast<uint16_t>(port.Base + kUartData), byte);
}

bool FossilDriver::FinishSending(PortState& port) {
  const auto sent = [&port] { return port.Sending.empty() && port.TransmitterIdle; };
  // Bytes still to leave, the one in the UART included.
  const auto left = [&port] { return port.Sending.size() + (port.TransmitterIdle ? 0 : 1); };
  const bool interrupts_were_on = machine_.InterruptsEnabled();
  if (!interrupts_were_on) machine_.EnableInterrupts();
  while (!sent()) {
    const size_t before = left();
    machine_.WaitFor(kSendStallMilliseconds, sent);
    if (left() >= before) break;  // not one byte left in a whole stall period
  }
  if (!interrupts_were_on) machine_.DisableInterrupts();
  return sent();
}

bool FossilDriver::HasUart(PortState& port) {
  // Bits 7 to 3 of IIR read 0 on an 8250/16450; an empty address reads FFh.
  return (machine_.InPort(static_cast<uint16_t>(port.Base + kUartIir)) & kIirMustBeClear) == 0;
}

uint16_t FossilDriver::Status(PortState& port) {
  uint16_t status = kFossilStatusAlwaysSet;
  if (port.Active) {
    if (!port.Received.empty()) status |= kFossilReceiveReady;
    if (port.Overrun) status |= kFossilOverrun;
    if (port.Sending.size() < options_.TransmitBufferSize) status |= kFossilTransmitRoom;
    if (port.Sending.empty() && port.TransmitterIdle) status |= kFossilTransmitEmpty;
  } else {
    // No buffers: the transmitter tells for itself.
    const uint8_t lsr = machine_.InPort(static_cast<uint16_t>(port.Base + kUartLsr));
    if ((lsr & kLsrTransmitEmpty) != 0) status |= kFossilTransmitRoom;
    if ((lsr & kLsrShiftEmpty) != 0) status |= kFossilTransmitEmpty;
  }
  if ((machine_.InPort(static_cast<uint16_t>(port.Base + kUartMsr)) & kMsrDcd) != 0) {
    status |= kFossilCarrier;
  }
  return status;
}

void FossilDriver::WaitUntilHolds(const WakeTest& done) {
  // The driver's own interrupt service must run while it waits, as it would after the STI with
  // which a driver begins a wait; the caller's flag is put back afterwards.
  const bool interrupts_were_on = machine_.InterruptsEnabled();
  if (!interrupts_were_on) machine_.EnableInterrupts();
  while (!done()) machine_.WaitFor(kWaitSliceMilliseconds, done);
  if (!interrupts_were_on) machine_.DisableInterrupts();
}

void FossilDriver::IrqEntry(void* hold) {
  const auto& held = *static_cast<IrqHold*>(hold);
  held.Driver->ServeIrq(held.Irq);
}

void FossilDriver::ServeIrq(uint8_t irq) {
  for (PortState& port : ports_) {
    if (port.Active && port.Irq == irq) ServePort(port);
  }
  machine_.OutPort(kPicCommandPort, kPicNonSpecificEoi);
}

void FossilDriver::ServePort(PortState& port) {
  const auto at = [&port](uint8_t offset) { return static_cast<uint16_t>(port.Base + offset); };
  for (;;) {
    const uint8_t iir = machine_.InPort(at(kUartIir));
    if ((iir & kIirNone) != 0) return;
    switch (iir & kIirCause) {
      case kIirReceived: {
        const uint8_t byte = machine_.InPort(at(kUartData));
        if (port.Received.size() < options_.ReceiveBufferSize) {
          port.Received.push_back(byte);
        } else {
          port.Overrun = true;
        }
        break;
      }
      case kIirTransmitEmpty:
        // Reading IIR has cleared the interrupt; the transmitter stays idle until a byte comes.
        if (port.Sending.empty()) {
          port.TransmitterIdle = true;
        } else {
          StartTransmitter(port);
        }
        break;
      case kIirLineStatus:
        machine_.InPort(at(kUartLsr));
        break;
      default:
        machine_.InPort(at(kUartMsr));
        break;
    }
  }
}

}  // namespace kelvor
