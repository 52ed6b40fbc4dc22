// An 8250/16450 UART: the registers a program reaches at base + 0 to base + 7, the transmitter
// (holding register and shift register), the receiver buffer, the line and modem status and the
// interrupt output. It has no FIFOs, so IIR bits 7 to 3 always read 0.
#pragma once

#include <cstdint>
#include <optional>

#include "machine/pc/line.h"
#include "platform/pc_hardware.h"

namespace kelvor {

class Uart8250 {
 public:
  struct State {
    uint8_t Rbr = 0;
    uint8_t Ier = 0;
    uint8_t Lcr = 0x03;
    uint8_t Mcr = 0;
    uint8_t Lsr = kLsrTransmitEmpty | kLsrShiftEmpty;
    uint8_t Msr = 0;
    uint8_t Scr = 0;
    uint8_t Dll = 12;
    uint8_t Dlm = 0;
    // The transmitter-empty interrupt: raised when the transmitter becomes empty (or when the
    // interrupt is enabled while it is), cleared by a THR write or by an IIR read that reports it.
    bool TransmitEmptyInterrupt = false;
    // The character being shifted out and when it will have left.
    bool Shifting = false;
    uint8_t Shift = 0;
    uint64_t ShiftDoneAt = 0;
    // A character written while another was still being shifted out.
    bool HoldingFull = false;
    uint8_t Holding = 0;
    // What IIR reads now, and the interrupt output as the PIC sees it (gated by OUT2).
    uint8_t Iir = kIirNone;
    bool InterruptOut = false;
  };

  // The UART starts wired to nothing; AttachLine connects it.
  explicit Uart8250(LineSettings initial = {});

  // Connects the serial side. The line is not owned and must outlive the attachment.
  void AttachLine(Line& line, uint64_t now);

  uint8_t Read(uint8_t offset, uint64_t now);
  void Write(uint8_t offset, uint8_t value, uint64_t now);

  // Brings the UART up to `now`: characters that finished leaving, a character that has arrived
  // while the receiver buffer is free, modem inputs that changed. Call it at every moment
  // NextEvent names, in order, and before looking at InterruptOut.
  void Advance(uint64_t now);
  // The next moment after `now` at which Advance will find something to do, or kNeverNanoseconds.
  uint64_t NextEvent(uint64_t now);

  bool InterruptOut() const { return state_.InterruptOut; }
  const State& state() const { return state_; }
  LineSettings Settings() const;

 private:
  void UpdateInterrupt();
  void StartShifting(uint8_t value, uint64_t now);
  void FinishShifting(uint64_t at);
  void TakeCharacter(uint8_t value, uint8_t errors);
  // Moves the next character that has arrived by `now` into a free receiver buffer.
  void TakeArrival(uint64_t now);
  void UpdateModemInputs(uint64_t now);
  void TellLineOutputs(uint64_t now);
  void TellLineSettings(uint64_t now);
  bool Loopback() const { return (state_.Mcr & kMcrLoop) != 0; }

  State state_;
  NoLine unattached_;
  Line* line_ = &unattached_;
  // The moment the chip was last brought up to: a read at that same moment only has to follow
  // what the read itself changed.
  uint64_t advanced_to_ = kNeverNanoseconds;
  LineSettings told_settings_;
  bool told_dtr_ = false;
  bool told_rts_ = false;
};

}  // namespace kelvor
