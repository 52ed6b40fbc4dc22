// The UART driver's interrupt service, ring buffers, flow control and byte operations.
#include "seriallink/uart/uart_driver.h"
#include "platform/trace_events.h"
#include "platform/pc_hardware.h"
#include "seriallink/uart/uart_ring.h"

namespace kelvor {

namespace {

uint16_t At(const UartPortRecord& record, uint16_t offset) {
  return static_cast<uint16_t>(record.BasePort + offset);
}

// True when the client chose a way to hold the peer. Without one, a full receive ring simply loses
// bytes, and the fill-level checks in StoreReceivedByte and UartGetByte are skipped.
bool ReceiveFlowOn(const UartPortRecord& record) {
  return record.SendXonXoff || record.RtsFlow || record.DtrFlow;
}

}  // namespace

// Visits each listed port once, starting one entry further than last time. With UserCount 3 and
// NextStart 1, NextStart becomes 2 and the order is 2, 3, 1; the next interrupt starts at 3.
void UartDriver::UartService(uint8_t slot_number) {
  // Lines of higher priority may be served meanwhile; this one stays blocked until the end of
  // interrupt below.
  hardware_.EnableInterrupts();
  UartIrqSlot& slot = slots_[slot_number - 1];
  // The loop body runs before its test, so a free slot must be kept out: its entries name no port
  // to serve.
  if (slot.UserCount > 0) {
    slot.NextStart = static_cast<uint16_t>(slot.NextStart + 1);
    if (slot.NextStart > slot.UserCount) slot.NextStart = 1;
    const uint16_t start = slot.NextStart;
    uint16_t entry = start;
    do {
      ServePort(slot.Ports[entry - 1]);
      entry = static_cast<uint16_t>(entry + 1);
      if (entry > slot.UserCount) entry = 1;
    } while (entry != start);
  }
  hardware_.OutPort(kPicCommandPort, kPicNonSpecificEoi);
}

// Keeps reading the IIR until it reports no cause known here, so causes that arise during the
// service are handled in the same call. Each case also clears its cause at the UART by reading
// LSR, RBR or MSR, or by the IIR read itself for transmitter-empty.
void UartDriver::ServePort(uint16_t port) {
  UartPortRecord& record = ports_[port - 1];
  for (;;) {
    const uint8_t iir = hardware_.InPort(At(record, kUartIir));
    switch (iir) {
      case kIirLineStatus:
        record.LineStatus = hardware_.InPort(At(record, kUartLsr));
        if ((record.LineStatus & kLsrBreak) != 0) {
          // A break also reports a framing error; the break is the news. Its null byte is
          // discarded here, whereas after other errors the byte stays for the data interrupt.
          record.LineStatus = static_cast<uint8_t>(record.LineStatus & ~kLsrFramingError);
          hardware_.InPort(At(record, kUartData));
        }
        // The handlers called here run inside the interrupt service, before the end of interrupt,
        // so a slow one delays the other ports of the slot.
        if (record.LineErrorHandler) record.LineErrorHandler(port);
        break;
      case kIirReceived:
        StoreReceivedByte(record, port);
        break;
      case kIirTransmitEmpty:
        if (record.PendingControl != 0) {
          // Flow control for the remote goes out even while this side's own sending is held.
          hardware_.OutPort(At(record, kUartData), record.PendingControl);
          record.PendingControl = 0;
        } else if (record.TxHead != record.TxTail && record.TxEnabled) {
          hardware_.OutPort(At(record, kUartData), record.TxBuffer[record.TxTail]);
          record.TxTail = RingAdvance(record.TxTail, record.TxSize);
        } else {
          // Nothing was written to THR, so no further transmitter-empty interrupt will follow.
          // Whoever sends next must write THR directly to start the chain again.
          record.TxIdle = true;
        }
        break;
      case kIirModemStatus: {
        record.ModemStatus = hardware_.InPort(At(record, kUartMsr));
        const bool was_enabled = record.TxEnabled;
        // UpdateModemHolds stands first because it must run even when an XOFF is in force: the
        // Held flags it refreshes decide later whether an XON may restart sending.
        if (UpdateModemHolds(record) || record.XoffReceived) {
          record.TxEnabled = false;
        } else if (!record.TxEnabled) {
          UartStartTransmit(port);
        }
        if (was_enabled != record.TxEnabled && hardware_.Tracing()) {
          hardware_.Trace(TraceLine(TraceEvent::Flow,
                                    {record.TxEnabled ? "the peer's modem lines release our sending"
                                                      : "the peer's modem lines hold our sending"}));
        }
        if (record.ModemChangeHandler) record.ModemChangeHandler(port);
        break;
      }
      default:
        return;
    }
  }
}

void UartDriver::StoreReceivedByte(UartPortRecord& record, uint16_t port) {
  const uint8_t c = hardware_.InPort(At(record, kUartData));
  const bool control = c == kXon || c == kXoff;
  if (record.KeepXonXoff || !control) {
    const uint16_t next = RingAdvance(record.RxHead, record.RxSize);
    // One slot stays free, so a ring of 2048 holds 2047 bytes. When full, the new byte is dropped
    // and the stored ones are kept.
    if (next == record.RxTail) {
      record.LineStatus = kLsrOverrun;
      if (record.LineErrorHandler) record.LineErrorHandler(port);
    } else {
      record.RxBuffer[record.RxHead] = c;
      record.RxHead = next;
    }
    // Also after a lost byte, so that a sender under flow control is stopped.
    if (ReceiveFlowOn(record) && record.RemoteEnabled &&
        RingCount(record.RxHead, record.RxTail, record.RxSize) >
            record.RxSize - record.RxSize / 4) {
      // Reached above three quarters full: with 2048 bytes, 2048 - 512 = 1536, so the 1537th
      // stored byte stops the peer. The remaining quarter takes what the peer sends before it
      // reacts.
      UartStopRemote(port);
    }
  }
  // Independent of the storing above: with KeepXonXoff set, a control byte both enters the ring
  // and steers the transmitter, and it does so even if the ring had no room for it.
  if (record.ObeyXonXoff) {
    if (c == kXoff) {
      record.TxEnabled = false;
      record.XoffReceived = true;
      if (hardware_.Tracing()) hardware_.Trace(TraceLine(TraceEvent::Flow, {"the peer's XOFF holds our sending"}));
    } else if (c == kXon) {
      record.XoffReceived = false;
      if (hardware_.Tracing()) hardware_.Trace(TraceLine(TraceEvent::Flow, {"the peer's XON releases our sending"}));
      // An XON lifts only the XOFF. If a modem line still holds sending, the modem status
      // interrupt restarts it when the line rises.
      if (!ModemLinesHold(record)) UartStartTransmit(port);
    }
  }
}

// Permits sending and writes at most one queued byte; its transmitter-empty interrupt then fetches
// the rest. If TxIdle is false, such an interrupt is already due and nothing is written here.
void UartDriver::UartStartTransmit(uint16_t port) {
  UartPortRecord& record = ports_[port - 1];
  record.TxEnabled = true;
  hardware_.DisableInterrupts();
  if (record.TxHead != record.TxTail && record.TxIdle) {
    hardware_.OutPort(At(record, kUartData), record.TxBuffer[record.TxTail]);
    record.TxTail = RingAdvance(record.TxTail, record.TxSize);
    record.TxIdle = false;
  }
  // Interrupts are on after this call whatever they were before, so a caller cannot keep them off
  // across it.
  hardware_.EnableInterrupts();
}

// Holds the peer by every means the client chose. RemoteEnabled then stays false until
// UartResumeRemote, so a ring that keeps filling does not send one XOFF per byte.
void UartDriver::UartStopRemote(uint16_t port) {
  UartPortRecord& record = ports_[port - 1];
  if (!record.RemoteEnabled) return;
  if (record.SendXonXoff) {
    hardware_.DisableInterrupts();
    if (record.TxIdle) {
      hardware_.OutPort(At(record, kUartData), kXoff);
      record.TxIdle = false;
    } else {
      record.PendingControl = kXoff;
    }
    hardware_.EnableInterrupts();
  }
  if (record.DtrFlow) UartSetDtr(port, false);
  if (record.RtsFlow) UartSetRts(port, false);
  record.RemoteEnabled = false;
  if (hardware_.Tracing()) hardware_.Trace(TraceLine(TraceEvent::Flow, {"our receive ring is filling; the peer is held"}));
}

void UartDriver::UartResumeRemote(uint16_t port) {
  UartPortRecord& record = ports_[port - 1];
  if (record.RemoteEnabled) return;
  if (record.SendXonXoff) {
    hardware_.DisableInterrupts();
    if (record.TxIdle) {
      hardware_.OutPort(At(record, kUartData), kXon);
      record.TxIdle = false;
    } else {
      // There is room for one pending control byte: an XOFF not yet sent is replaced, and the peer
      // sees only the latest state.
      record.PendingControl = kXon;
    }
    hardware_.EnableInterrupts();
  }
  if (record.DtrFlow) UartSetDtr(port, true);
  if (record.RtsFlow) UartSetRts(port, true);
  record.RemoteEnabled = true;
  if (hardware_.Tracing()) hardware_.Trace(TraceLine(TraceEvent::Flow, {"the peer is released"}));
}

bool UartDriver::UartPutByte(uint16_t port, uint8_t byte) {
  if (!IsOpenPort(port)) return false;
  UartPortRecord& record = ports_[port - 1];
  // The count is not renewed when bytes leave: the ring must find room within the limit in all.
  int32_t remaining = kUartStallLimitMs;
  // Computed once before the waits, because the interrupt service moves TxTail but not TxHead.
  const uint16_t next = RingAdvance(record.TxHead, record.TxSize);
  while (next == record.TxTail && remaining > 0) {
    hardware_.Wait(1);
    --remaining;
  }
  if (next == record.TxTail) {
    // Tells the handler, which here runs in the foreground, that this is a stall and not an error
    // read from the UART.
    record.LineStatus = kLineStatusTransmitStalled;
    if (record.LineErrorHandler) record.LineErrorHandler(port);
    return false;
  }
  hardware_.DisableInterrupts();
  // Going past the ring keeps the byte order: when sending is enabled and idle, the ring is empty.
  // A byte queued while sending is held waits for UartStartTransmit.
  if (record.TxEnabled && record.TxIdle) {
    hardware_.OutPort(At(record, kUartData), byte);
    record.TxIdle = false;
  } else {
    record.TxBuffer[record.TxHead] = byte;
    record.TxHead = next;
  }
  hardware_.EnableInterrupts();
  return true;
}

bool UartDriver::UartGetByte(uint16_t port, uint8_t& byte) {
  if (!IsOpenPort(port)) return false;
  UartPortRecord& record = ports_[port - 1];
  bool taken = false;
  if (record.RxHead != record.RxTail) {
    // The byte is copied before RxTail moves, since moving it gives the slot back to the interrupt
    // service.
    byte = record.RxBuffer[record.RxTail];
    hardware_.DisableInterrupts();
    record.RxTail = RingAdvance(record.RxTail, record.RxSize);
    hardware_.EnableInterrupts();
    taken = true;
  }
  // Checked even when no byte was taken, so a held peer is released once the ring is low.
  if (!record.RemoteEnabled && ReceiveFlowOn(record)) {
    hardware_.DisableInterrupts();
    const uint16_t count = RingCount(record.RxHead, record.RxTail, record.RxSize);
    hardware_.EnableInterrupts();
    // Release comes below half, well under the stop level: with 2048 bytes, stop at 1537 and
    // resume at 1023. The gap keeps the peer from being switched at every byte.
    if (count < record.RxSize / 2) UartResumeRemote(port);
  }
  return taken;
}

bool UartDriver::UartByteReady(uint16_t port) {
  if (!IsOpenPort(port)) return false;
  const UartPortRecord& record = ports_[port - 1];
  return record.RxHead != record.RxTail;
}

void UartDriver::UartFlushInput(uint16_t port) {
  if (!IsOpenPort(port)) return;
  UartPortRecord& record = ports_[port - 1];
  hardware_.DisableInterrupts();
  record.RxHead = 0;
  record.RxTail = 0;
  hardware_.EnableInterrupts();
  // An emptied ring has no reason to hold the peer; this does nothing if the peer was not held.
  UartResumeRemote(port);
}

// Drops only queued bytes. One already in the UART and a pending XON or XOFF still go out, and
// TxIdle is left alone because a transmitter-empty interrupt may still be due.
void UartDriver::UartFlushOutput(uint16_t port) {
  if (!IsOpenPort(port)) return;
  UartPortRecord& record = ports_[port - 1];
  hardware_.DisableInterrupts();
  record.TxHead = 0;
  record.TxTail = 0;
  hardware_.EnableInterrupts();
}

void UartDriver::UartSetDtr(uint16_t port, bool on) {
  SetModemControlBit(port, kMcrDtr, on);
}

void UartDriver::UartSetRts(uint16_t port, bool on) {
  SetModemControlBit(port, kMcrRts, on);
}

// Checks the port's range but not whether it is open. The register is read back so that the other
// bits survive, OUT2 above all, without which no interrupt reaches the 8259: clearing RTS turns
// 0Fh into 0Dh.
void UartDriver::SetModemControlBit(uint16_t port, uint8_t bit, bool on) {
  if (port < 1 || port > kUartPortCount) return;
  const uint16_t mcr = At(ports_[port - 1], kUartMcr);
  const uint8_t value = hardware_.InPort(mcr);
  hardware_.OutPort(mcr,
                    on ? static_cast<uint8_t>(value | bit) : static_cast<uint8_t>(value & ~bit));
}

}  // namespace kelvor
