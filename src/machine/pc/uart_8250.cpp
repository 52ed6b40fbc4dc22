#include "machine/pc/uart_8250.h"

#include <algorithm>

namespace kelvor {

Uart8250::Uart8250(LineSettings initial) {
  state_.Lcr = static_cast<uint8_t>(initial.LineControl & ~kLcrDlab);
  state_.Dll = static_cast<uint8_t>(initial.Divisor & 0xFF);
  state_.Dlm = static_cast<uint8_t>((initial.Divisor >> 8) & 0xFF);
  told_settings_ = Settings();
}

void Uart8250::AttachLine(Line& line, uint64_t now) {
  line_ = &line;
  told_settings_ = Settings();
  line_->Configure(told_settings_, now);
  told_dtr_ = !told_dtr_;  // force the first report
  TellLineOutputs(now);
  Advance(now);
  // What the inputs are at the moment of wiring is not a change the program should hear of.
  state_.Msr = static_cast<uint8_t>(state_.Msr & ~kMsrDeltas);
  UpdateInterrupt();
}

LineSettings Uart8250::Settings() const {
  const uint32_t latch = static_cast<uint32_t>(state_.Dlm) << 8 | state_.Dll;
  return LineSettings{latch == 0 ? 65536u : latch, static_cast<uint8_t>(state_.Lcr & ~kLcrDlab)};
}

uint8_t Uart8250::Read(uint8_t offset, uint64_t now) {
  const bool dlab = (state_.Lcr & kLcrDlab) != 0;
  uint8_t value = 0xFF;
  switch (offset & 0x07) {
    case kUartData:
      if (dlab) {
        value = state_.Dll;
      } else {
        value = state_.Rbr;
        state_.Lsr = static_cast<uint8_t>(state_.Lsr & ~kLsrDataReady);
      }
      break;
    case kUartIer:
      value = dlab ? state_.Dlm : state_.Ier;
      break;
    case kUartIir:
      value = state_.Iir;
      if (value == kIirTransmitEmpty) state_.TransmitEmptyInterrupt = false;
      break;
    case kUartLcr:
      value = state_.Lcr;
      break;
    case kUartMcr:
      value = state_.Mcr;
      break;
    case kUartLsr:
      value = state_.Lsr;
      state_.Lsr = static_cast<uint8_t>(state_.Lsr & ~kLsrErrors);
      break;
    case kUartMsr:
      // Inputs are sampled at the read, so a change is never reported later than it is seen.
      UpdateModemInputs(now);
      value = state_.Msr;
      state_.Msr = static_cast<uint8_t>(state_.Msr & ~kMsrDeltas);
      break;
    case kUartScr:
      value = state_.Scr;
      break;
  }
  if (now != advanced_to_) {
    Advance(now);
    return value;
  }
  // Already brought up to `now`: only what the read itself changed. A read of RBR frees the
  // receiver buffer for the next character waiting in the line.
  if (!Loopback()) TakeArrival(now);
  UpdateInterrupt();
  return value;
}

void Uart8250::Write(uint8_t offset, uint8_t value, uint64_t now) {
  const bool dlab = (state_.Lcr & kLcrDlab) != 0;
  switch (offset & 0x07) {
    case kUartData:
      if (dlab) {
        state_.Dll = value;
        TellLineSettings(now);
      } else {
        state_.TransmitEmptyInterrupt = false;
        if (state_.Shifting) {
          // As on the chip, a second write before the holding register empties replaces it.
          state_.Holding = value;
          state_.HoldingFull = true;
        } else {
          StartShifting(value, now);
        }
        state_.Lsr = static_cast<uint8_t>(state_.Lsr & ~(kLsrTransmitEmpty | kLsrShiftEmpty));
      }
      break;
    case kUartIer:
      if (dlab) {
        state_.Dlm = value;
        TellLineSettings(now);
      } else {
        const bool was_enabled = (state_.Ier & kIerTransmitEmpty) != 0;
        state_.Ier = static_cast<uint8_t>(value & 0x0F);
        // Enabling the transmitter-empty interrupt while the transmitter is empty raises it at
        // once; drivers rely on this to start an idle transmitter.
        if (!was_enabled && (state_.Ier & kIerTransmitEmpty) != 0 &&
            (state_.Lsr & kLsrTransmitEmpty) != 0) {
          state_.TransmitEmptyInterrupt = true;
        }
      }
      break;
    case kUartIir:
      // The FIFO control register of later chips; a 16450 has none.
      break;
    case kUartLcr:
      state_.Lcr = value;
      TellLineSettings(now);
      break;
    case kUartMcr:
      state_.Mcr = static_cast<uint8_t>(value & 0x1F);
      TellLineOutputs(now);
      UpdateModemInputs(now);
      break;
    case kUartLsr:
    case kUartMsr:
      // Factory-test writes on the chip; nothing a program may rely on.
      break;
    case kUartScr:
      state_.Scr = value;
      break;
  }
  Advance(now);
}

void Uart8250::StartShifting(uint8_t value, uint64_t now) {
  state_.Shifting = true;
  state_.Shift = value;
  const LineSettings settings = Settings();
  // In loopback the character never reaches the line's pins; it still takes its time.
  const uint64_t duration =
      Loopback() ? settings.FrameNanoseconds() : line_->Transmit(value, settings, now);
  state_.ShiftDoneAt = now + duration;
}

void Uart8250::FinishShifting(uint64_t at) {
  const uint8_t sent = state_.Shift;
  state_.Shifting = false;
  if (Loopback()) {
    if ((state_.Lsr & kLsrDataReady) != 0) {
      state_.Lsr = static_cast<uint8_t>(state_.Lsr | kLsrOverrun);
    }
    TakeCharacter(sent, 0);
  }
  if (state_.HoldingFull) {
    state_.HoldingFull = false;
    StartShifting(state_.Holding, at);
    return;
  }
  state_.Lsr = static_cast<uint8_t>(state_.Lsr | kLsrTransmitEmpty | kLsrShiftEmpty);
  state_.TransmitEmptyInterrupt = true;
}

void Uart8250::TakeCharacter(uint8_t value, uint8_t errors) {
  state_.Rbr = value;
  state_.Lsr = static_cast<uint8_t>(state_.Lsr | kLsrDataReady |
                                    (errors & (kLsrParityError | kLsrFramingError | kLsrBreak)));
}

void Uart8250::TakeArrival(uint64_t now) {
  if ((state_.Lsr & kLsrDataReady) != 0) return;
  if (const std::optional<LineByte> received = line_->Receive(now)) {
    TakeCharacter(received->Value, received->Errors);
  }
}

void Uart8250::Advance(uint64_t now) {
  while (state_.Shifting && state_.ShiftDoneAt <= now) FinishShifting(state_.ShiftDoneAt);
  if (Loopback()) {
    // The receiver listens to the transmitter, not to the line: what arrives there is lost.
    while (line_->Receive(now)) {
    }
  } else {
    TakeArrival(now);
  }
  UpdateModemInputs(now);
  UpdateInterrupt();
  advanced_to_ = now;
}

uint64_t Uart8250::NextEvent(uint64_t now) {
  uint64_t next = kNeverNanoseconds;
  const auto consider = [&](const std::optional<uint64_t>& when) {
    if (when && *when > now && *when < next) next = *when;
  };
  if (state_.Shifting && state_.ShiftDoneAt > now) next = state_.ShiftDoneAt;
  if (!Loopback()) {
    if ((state_.Lsr & kLsrDataReady) == 0) consider(line_->NextArrival(now));
    consider(line_->NextInputChange(now));
  }
  return next;
}

void Uart8250::UpdateModemInputs(uint64_t now) {
  ModemInputs inputs;
  if (Loopback()) {
    inputs.Cts = (state_.Mcr & kMcrRts) != 0;
    inputs.Dsr = (state_.Mcr & kMcrDtr) != 0;
    inputs.Ri = (state_.Mcr & kMcrOut1) != 0;
    inputs.Dcd = (state_.Mcr & kMcrOut2) != 0;
  } else {
    inputs = line_->GetModemInputs(now);
  }
  const uint8_t old = state_.Msr;
  const uint8_t levels =
      static_cast<uint8_t>((inputs.Cts ? kMsrCts : 0) | (inputs.Dsr ? kMsrDsr : 0) |
                           (inputs.Ri ? kMsrRi : 0) | (inputs.Dcd ? kMsrDcd : 0));
  // Sampled far more often than the inputs move.
  if ((old & ~kMsrDeltas) == levels) return;
  uint8_t msr = static_cast<uint8_t>((old & kMsrDeltas) | levels);
  const uint8_t changed = static_cast<uint8_t>(old ^ msr);
  if (changed & kMsrCts) msr |= kMsrDeltaCts;
  if (changed & kMsrDsr) msr |= kMsrDeltaDsr;
  if (changed & kMsrDcd) msr |= kMsrDeltaDcd;
  // Ring indicator reports only the end of a ring.
  if ((old & kMsrRi) != 0 && (msr & kMsrRi) == 0) msr |= kMsrTrailingRi;
  state_.Msr = msr;
}

void Uart8250::UpdateInterrupt() {
  uint8_t iir = kIirNone;
  if ((state_.Ier & kIerLineStatus) != 0 && (state_.Lsr & kLsrErrors) != 0) {
    iir = kIirLineStatus;
  } else if ((state_.Ier & kIerReceived) != 0 && (state_.Lsr & kLsrDataReady) != 0) {
    iir = kIirReceived;
  } else if ((state_.Ier & kIerTransmitEmpty) != 0 && state_.TransmitEmptyInterrupt) {
    iir = kIirTransmitEmpty;
  } else if ((state_.Ier & kIerModemStatus) != 0 && (state_.Msr & kMsrDeltas) != 0) {
    iir = kIirModemStatus;
  }
  state_.Iir = iir;
  // OUT2 drives the buffer between the chip and the bus; loopback forces the pin inactive.
  state_.InterruptOut = iir != kIirNone && (state_.Mcr & kMcrOut2) != 0 && !Loopback();
}

void Uart8250::TellLineOutputs(uint64_t now) {
  const bool dtr = !Loopback() && (state_.Mcr & kMcrDtr) != 0;
  const bool rts = !Loopback() && (state_.Mcr & kMcrRts) != 0;
  if (dtr == told_dtr_ && rts == told_rts_) return;
  told_dtr_ = dtr;
  told_rts_ = rts;
  line_->SetModemOutputs(dtr, rts, now);
}

void Uart8250::TellLineSettings(uint64_t now) {
  // While DLAB is on the program is still setting the divisor; the line hears the result once,
  // when it turns DLAB off, instead of every half-written step.
  if ((state_.Lcr & kLcrDlab) != 0) return;
  const LineSettings settings = Settings();
  if (settings == told_settings_) return;
  told_settings_ = settings;
  line_->Configure(settings, now);
}

}  // namespace kelvor
