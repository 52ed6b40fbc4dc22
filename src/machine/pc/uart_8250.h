// An 8250/16450 UART: the registers a program reaches at base + 0 to base + 7, the transmitter
// (holding register and shift register), the receiver buffer, the line and modem status and the
// interrupt output. It has no FIFOs, so IIR bits 7 to 3 always read 0.
#pragma once

#include <cstdint>
#include <optional>

#include "machine/pc/line.h"

namespace kelvor {

// Register offsets from the base port.
inline constexpr uint8_t kUartData = 0;  // RBR / THR; DLL while DLAB
inline constexpr uint8_t kUartIer = 1;   // DLM while DLAB
inline constexpr uint8_t kUartIir = 2;
inline constexpr uint8_t kUartLcr = 3;
inline constexpr uint8_t kUartMcr = 4;
inline constexpr uint8_t kUartLsr = 5;
inline constexpr uint8_t kUartMsr = 6;
inline constexpr uint8_t kUartScr = 7;

inline constexpr uint8_t kIerReceived = 0x01;
inline constexpr uint8_t kIerTransmitEmpty = 0x02;
inline constexpr uint8_t kIerLineStatus = 0x04;
inline constexpr uint8_t kIerModemStatus = 0x08;

inline constexpr uint8_t kIirNone = 0x01;
inline constexpr uint8_t kIirLineStatus = 0x06;
inline constexpr uint8_t kIirReceived = 0x04;
inline constexpr uint8_t kIirTransmitEmpty = 0x02;
inline constexpr uint8_t kIirModemStatus = 0x00;

inline constexpr uint8_t kLcrDlab = 0x80;
inline constexpr uint8_t kLcrBreak = 0x40;

inline constexpr uint8_t kMcrDtr = 0x01;
inline constexpr uint8_t kMcrRts = 0x02;
inline constexpr uint8_t kMcrOut1 = 0x04;
inline constexpr uint8_t kMcrOut2 = 0x08;
inline constexpr uint8_t kMcrLoop = 0x10;

inline constexpr uint8_t kLsrDataReady = 0x01;
inline constexpr uint8_t kLsrOverrun = 0x02;
inline constexpr uint8_t kLsrParityError = 0x04;
inline constexpr uint8_t kLsrFramingError = 0x08;
inline constexpr uint8_t kLsrBreak = 0x10;
inline constexpr uint8_t kLsrTransmitEmpty = 0x20;  // THRE
inline constexpr uint8_t kLsrShiftEmpty = 0x40;     // TEMT
inline constexpr uint8_t kLsrErrors = kLsrOverrun | kLsrParityError | kLsrFramingError | kLsrBreak;

inline constexpr uint8_t kMsrDeltaCts = 0x01;
inline constexpr uint8_t kMsrDeltaDsr = 0x02;
inline constexpr uint8_t kMsrTrailingRi = 0x04;
inline constexpr uint8_t kMsrDeltaDcd = 0x08;
inline constexpr uint8_t kMsrCts = 0x10;
inline constexpr uint8_t kMsrDsr = 0x20;
inline constexpr uint8_t kMsrRi = 0x40;
inline constexpr uint8_t kMsrDcd = 0x80;
inline constexpr uint8_t kMsrDeltas = 0x0F;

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
