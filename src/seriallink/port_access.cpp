// The port access layer: dispatch to the FOSSIL access or the UART driver, and the layer's own
// carrier test, byte wait, UART snapshot and rate detection.
#include "seriallink/port_access.h"

#include <algorithm>
#include <string>

#include "platform/trace_events.h"
#include "platform/pc_hardware.h"
#include "seriallink/uart/uart_ring.h"

namespace kelvor {

// Routes port operations to the FOSSIL driver or the built-in UART driver, testing
// settings_.UseFossil afresh on each call, so the setting has to stay the same from PortOpen to
// PortClose. Waits on the UART path sleep in the hardware layer until a byte is ready, while
// FOSSIL waits poll in steps. The carrier test, the snapshot and the rate detection bypass the
// UART driver and read the chip's registers at the BIOS-listed base. SaveUartState belongs before
// PortOpen and RestoreUartState after PortClose, because opening and closing rewrite the same
// registers and interrupt mask.
PortAccess::PortAccess(Hardware& hardware, UartDriver& uart, FossilAccess& fossil,
                       const SessionSettings& settings)
    : hardware_(hardware), uart_(uart), fossil_(fossil), settings_(settings) {}

uint16_t PortAccess::BiosBasePort(PortNumber port) {
  // Only COM1 to COM4 have a word in the list; the words after it belong to the printer ports.
  if (port < 1 || port > 4) return 0;
  // The list holds one 16-bit word per port, so COM3 is read at offset 2 * (3 - 1) = 4.
  return hardware_.ReadBiosWord(static_cast<uint16_t>(kBiosComList + 2 * (port - 1)));
}

bool PortAccess::PortOpen(PortNumber port, int32_t rate) {
  carrier_loss_traced_ = false;
  bool opened = false;
  if (settings_.UseFossil) {
    opened = fossil_.FossilInit(port);
    // Parameters are set once FossilInit has succeeded; after a failure there is no usable driver
    // to take them.
    if (opened) fossil_.FossilSetParams(port, rate, 'N', 8, 1);
  } else {
    // The trace handlers go in before the open, since UartOpen turns interrupts on and may report
    // line errors or modem changes before it returns.
    if (Tracing()) TraceUartEvents(port);
    opened = uart_.UartOpen(static_cast<uint16_t>(port), rate, 8, 'N', 1);
  }
  if (Tracing()) {
    const std::string number = std::to_string(port);
    const std::string at =
        std::to_string(rate) + (settings_.UseFossil ? " through the FOSSIL driver" : "");
    Trace(opened ? TraceLine(TraceEvent::PortOpen, {number, at})
                 : TraceLine(TraceEvent::PortNotOpened, {number, at}));
  }
  return opened;
}

void PortAccess::TraceUartEvents(PortNumber port) {
  if (port < 1 || port > static_cast<PortNumber>(uart_events_traced_.size())) return;
  // Once per port, in front of whatever handlers the driver's client installed, which still run.
  bool& traced = uart_events_traced_[static_cast<std::size_t>(port - 1)];
  // A second wrapping would capture the first as its earlier handler and trace each event twice.
  if (traced) return;
  traced = true;
  UartPortRecord& record = uart_.PortRecord(static_cast<uint16_t>(port));
  // The capture copies the present handler before the assignment replaces it, so the chain does
  // not call itself. The record and this object are held by reference and must outlive the last
  // call of the handler.
  record.LineErrorHandler = [this, &record, earlier = record.LineErrorHandler](uint16_t at) {
    const uint8_t status = record.LineStatus;
    std::string errors;
    const auto add = [&errors](const char* name) {
      if (!errors.empty()) errors += ' ';
      errors += name;
    };
    if ((status & kLsrOverrun) != 0) add("overrun");
    if ((status & kLsrParityError) != 0) add("parity");
    if ((status & kLsrFramingError) != 0) add("framing");
    if ((status & kLsrBreak) != 0) add("break");
    // This bit does not come from the chip: UartClose stores it in LineStatus when queued output
    // stops moving, then calls this handler.
    if ((status & kLineStatusTransmitStalled) != 0) add("transmit-stall");
    Trace(TraceLine(TraceEvent::LineError, {errors}));
    if (earlier) earlier(at);
  };
  record.ModemChangeHandler = [this, &record, earlier = record.ModemChangeHandler](uint16_t at) {
    const uint8_t status = record.ModemStatus;
    const auto bit = [status](uint8_t mask) { return (status & mask) != 0 ? "1" : "0"; };
    Trace(TraceLine(TraceEvent::Modem, {bit(kMsrDcd), bit(kMsrDsr), bit(kMsrCts)}));
    if (earlier) earlier(at);
  };
}

// On the UART path this can block: UartClose waits for queued output to leave and gives up after
// kUartStallLimitMs waits of 1 ms in a row without progress. A port that is not open is left
// alone.
void PortAccess::PortClose(PortNumber port) {
  if (settings_.UseFossil) {
    fossil_.FossilDeinit(port);
  } else {
    uart_.UartClose(static_cast<uint16_t>(port));
  }
}

void PortAccess::PortPurgeInput(PortNumber port) {
  if (Tracing() && !settings_.UseFossil) {
    const UartPortRecord& record = uart_.PortRecord(static_cast<uint16_t>(port));
    // The count has to be taken before the purge below, while the waiting bytes are still in the
    // ring.
    const uint16_t count = RingCount(record.RxHead, record.RxTail, record.RxSize);
    if (count > 0) Trace(TraceLine(TraceEvent::Purge, {std::to_string(count)}));
  }
  if (settings_.UseFossil) {
    fossil_.FossilPurgeInput(port);
  } else {
    uart_.UartFlushInput(static_cast<uint16_t>(port));
  }
}

void PortAccess::PortPurgeOutput(PortNumber port) {
  if (settings_.UseFossil) {
    fossil_.FossilPurgeOutput(port);
  } else {
    uart_.UartFlushOutput(static_cast<uint16_t>(port));
  }
}

void PortAccess::PortSendByte(PortNumber port, uint8_t byte) {
  if (settings_.UseFossil) {
    fossil_.FossilPutByte(port, byte);
  } else {
    uart_.UartPutByte(static_cast<uint16_t>(port), byte);
  }
}

bool PortAccess::PortReceiveByte(PortNumber port, uint8_t& byte) {
  if (settings_.UseFossil) {
    // The FOSSIL receive call waits for a byte when none is there, so readiness is asked first to
    // keep this method from blocking. On false, byte keeps its old value.
    if (!fossil_.FossilByteReady(port)) return false;
    byte = fossil_.FossilGetByte(port);
    return true;
  }
  return uart_.UartGetByte(static_cast<uint16_t>(port), byte);
}

bool PortAccess::PortByteReady(PortNumber port) {
  if (settings_.UseFossil) return fossil_.FossilByteReady(port);
  return uart_.UartByteReady(static_cast<uint16_t>(port));
}

bool PortAccess::CarrierPresent(PortNumber port) {
  if (settings_.UseFossil) return fossil_.FossilCarrier(port);
  const uint16_t base = BiosBasePort(port);
  // A port without a BIOS entry counts as having no carrier, which CarrierLost then reports as a
  // loss.
  if (base == 0) return false;
  return (hardware_.InPort(static_cast<uint16_t>(base + kUartMsr)) & kMsrDcd) != 0;
}

// With CarrierCheck off the line is not read and no loss is reported. Otherwise each call tests
// the line anew; carrier_loss_traced_ limits the trace entry and does not latch the result.
bool PortAccess::CarrierLost() {
  if (!settings_.CarrierCheck) return false;
  const bool lost = !CarrierPresent(settings_.Port);
  if (lost && !carrier_loss_traced_ && Tracing()) {
    carrier_loss_traced_ = true;
    Trace(TraceLine(TraceEvent::CarrierLost));
  }
  return lost;
}

void PortAccess::WaitForByte(int16_t milliseconds) {
  const PortNumber port = settings_.Port;
  if (PortByteReady(port) || milliseconds <= 0) return;
  if (settings_.UseFossil) {
    // The FOSSIL driver's buffer fills without an interrupt this side could see, so ask it once
    // after every 1 ms step.
    for (int16_t count = 0; count < milliseconds; ++count) {
      hardware_.Wait(1);
      if (PortByteReady(port)) return;
    }
    return;
  }
  // The machine sleeps until the time is up or the driver's interrupt service has stored a
  // byte; the result is the same as testing after every 1 ms step.
  hardware_.WaitFor(milliseconds, [&] { return PortByteReady(port); });
}

void PortAccess::WaitForByteNanoseconds(uint64_t nanoseconds) {
  const PortNumber port = settings_.Port;
  if (PortByteReady(port) || nanoseconds == 0) return;
  if (settings_.UseFossil) {
    constexpr uint64_t kNanosecondsPerMillisecond = 1'000'000;
    // Rounds up to whole milliseconds, so 1 ns waits 1 ms and 1,500,000 ns waits 2 ms. The cap
    // comes before the narrowing: 40,000 ms would turn negative as int16_t, and WaitForByte would
    // return at once.
    WaitForByte(static_cast<int16_t>(std::min<uint64_t>(
        (nanoseconds + kNanosecondsPerMillisecond - 1) / kNanosecondsPerMillisecond, INT16_MAX)));
    return;
  }
  hardware_.WaitForNanoseconds(nanoseconds, [&] { return PortByteReady(port); });
}

int32_t PortAccess::WaitSteps(int32_t steps, int16_t step_milliseconds) {
  // The empty WakeTest means no stop condition; the loop in WaitStepsUntil checks for it before
  // calling.
  return WaitStepsUntil(steps, step_milliseconds, WakeTest{});
}

int32_t PortAccess::WaitStepsWhileCarrier(int32_t steps, int16_t step_milliseconds) {
  return WaitStepsUntil(steps, step_milliseconds, [this] { return CarrierLost(); });
}

int32_t PortAccess::WaitStepsUntil(int32_t steps, int16_t step_milliseconds,
                                   const WakeTest& stop) {
  const PortNumber port = settings_.Port;
  const WakeTest ready = [this, port] { return PortByteReady(port); };
  if (!settings_.UseFossil) return hardware_.WaitSteps(steps, step_milliseconds, ready, stop);
  // The FOSSIL driver's buffer is looked at every millisecond (see WaitForByte): step by step.
  int32_t counted = 0;
  // A ready byte ends the loop before stop is asked. The step in which a byte arrives is counted:
  // with 100 ms steps and a byte at 250 ms the result is 3, and a byte ready on entry gives 0. A
  // byte in the last step returns the same count as a timeout, so callers must test for the byte
  // itself.
  while (counted < steps && !ready() && !(stop && stop())) {
    WaitForByte(step_milliseconds);
    ++counted;
  }
  return counted;
}

int32_t PortAccess::WaitWholeStepsWhileCarrier(int32_t steps, int16_t step_milliseconds) {
  const PortNumber port = settings_.Port;
  const WakeTest ready = [this, port] { return PortByteReady(port); };
  const WakeTest stop = [this] { return CarrierLost(); };
  if (!settings_.UseFossil) return hardware_.WaitWholeSteps(steps, step_milliseconds, ready, stop);
  // The FOSSIL driver's buffer fills without an interrupt the machine could wake on: wait step
  // by step and ask it after each.
  int32_t counted = 0;
  while (counted < steps && !ready() && !stop()) {
    // A plain wait keeps the step at full length; WaitForByte would cut it short when a byte
    // arrives.
    hardware_.Wait(step_milliseconds);
    ++counted;
  }
  return counted;
}

void PortAccess::PortSendString(std::string_view text) {
  for (const char c : text) PortSendByte(settings_.Port, static_cast<uint8_t>(c));
}

// Does not wait. A result of 0 means either no byte or a received zero byte, and the caller cannot
// tell which.
uint8_t PortAccess::PortReadByteOrZero() {
  uint8_t byte = 0;
  if (!PortReceiveByte(settings_.Port, byte)) return 0;
  return byte;
}

void PortAccess::SaveUartState() {
  if (settings_.UseFossil) return;
  const uint16_t base = BiosBasePort(settings_.Port);
  if (base == 0) return;
  snapshot_.Mask = hardware_.InPort(kPicDataPort);
  snapshot_.Ier = hardware_.InPort(static_cast<uint16_t>(base + kUartIer));
  snapshot_.Mcr = hardware_.InPort(static_cast<uint16_t>(base + kUartMcr));
  snapshot_.Lcr = hardware_.InPort(static_cast<uint16_t>(base + kUartLcr));
  // Set last, and on success alone: a matching base is what tells RestoreUartState that the
  // snapshot belongs to this UART.
  snapshot_base_ = base;
}

void PortAccess::RestoreUartState() {
  if (settings_.UseFossil) return;
  const uint16_t base = BiosBasePort(settings_.Port);
  // Without a snapshot of this UART there is nothing to put back: writing zeros would unmask
  // every interrupt line at the 8259.
  if (base == 0 || base != snapshot_base_) return;
  // Interrupts stay off until all four values are back, so no service routine runs between the
  // restored mask and the restored UART registers.
  hardware_.DisableInterrupts();
  hardware_.OutPort(kPicDataPort, snapshot_.Mask);
  hardware_.OutPort(static_cast<uint16_t>(base + kUartIer), snapshot_.Ier);
  hardware_.OutPort(static_cast<uint16_t>(base + kUartMcr), snapshot_.Mcr);
  hardware_.OutPort(static_cast<uint16_t>(base + kUartLcr), snapshot_.Lcr);
  hardware_.EnableInterrupts();
}

int32_t PortAccess::DetectBaudRate(PortNumber port) {
  // The resident driver owns the UART, so its divisor is not read and a fixed rate is reported.
  if (settings_.UseFossil) return 1200;
  const uint16_t base = BiosBasePort(port);
  if (base == 0) return 0;
  const auto lcr = static_cast<uint16_t>(base + kUartLcr);
  // While DLAB is set, the data and IER addresses reach the divisor latch instead. The OR keeps
  // the line format, and the bit must be cleared again before normal traffic.
  hardware_.OutPort(lcr, static_cast<uint8_t>(hardware_.InPort(lcr) | kLcrDlab));
  const uint8_t low = hardware_.InPort(static_cast<uint16_t>(base + kUartDll));
  const uint8_t high = hardware_.InPort(static_cast<uint16_t>(base + kUartDlm));
  // High byte 0x01 and low byte 0x80 give 0x0180, or 384, which is 300 bit/s at the PC's standard
  // UART clock.
  const auto divisor = static_cast<int16_t>(static_cast<uint16_t>(high << 8 | low));
  hardware_.OutPort(lcr, static_cast<uint8_t>(hardware_.InPort(lcr) & ~kLcrDlab));
  // A divisor of 0 names no rate; 0 tells start-up to use its own default.
  if (divisor == 0) return 0;
  return kBaudRateAtDivisorOne / divisor;
}

void PortAccess::Wait(int32_t milliseconds) {
  hardware_.Wait(milliseconds);
}

uint64_t PortAccess::DeadlineAfter(int32_t milliseconds) {
  constexpr uint64_t kNanosecondsPerMillisecond = 1'000'000;
  // Zero or a negative span gives a deadline that has already come. Widening to 64 bits comes
  // before the multiplication, as 5000 ms is already 5,000,000,000 ns, too large for 32 bits.
  const uint64_t span = milliseconds > 0 ? static_cast<uint64_t>(milliseconds) : 0;
  return hardware_.ClockNanoseconds() + span * kNanosecondsPerMillisecond;
}

bool PortAccess::Passed(uint64_t deadline) {
  return hardware_.ClockNanoseconds() >= deadline;
}

}  // namespace kelvor
