// The port access layer: the one set of serial-port operations that session control and the
// protocol use. Each operation goes to the FOSSIL access when UseFossil is set, otherwise to the
// built-in UART driver.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "seriallink/fossil/fossil_access.h"
#include "platform/hardware.h"
#include "seriallink/uart/uart_driver.h"
#include "records/session_settings.h"

namespace kelvor {

// IER, MCR and LCR of the session's UART and the 8259 mask, saved around a session.
struct UartSnapshot {
  uint8_t Mask = 0;
  uint8_t Ier = 0;
  uint8_t Mcr = 0;
  uint8_t Lcr = 0;
};

class PortAccess {
 public:
  PortAccess(Hardware& hardware, UartDriver& uart, FossilAccess& fossil,
             const SessionSettings& settings);

  bool PortOpen(PortNumber port, int32_t rate);
  void PortClose(PortNumber port);
  void PortPurgeInput(PortNumber port);
  void PortPurgeOutput(PortNumber port);
  void PortSendByte(PortNumber port, uint8_t byte);
  bool PortReceiveByte(PortNumber port, uint8_t& byte);
  bool PortByteReady(PortNumber port);
  bool CarrierPresent(PortNumber port);
  bool CarrierLost();
  void WaitForByte(int16_t milliseconds);
  // The same wait for a span counted in nanoseconds from now, which may be shorter than a
  // millisecond (the FOSSIL driver's buffer is still looked at once a millisecond).
  void WaitForByteNanoseconds(uint64_t nanoseconds);
  // Waiting steps: up to `steps` calls of WaitForByte(step_milliseconds) while no byte is ready,
  // and for WaitStepsWhileCarrier also while CarrierLost() is false after each; returns the
  // steps counted. The machine sleeps a silence out in one wait, not one per step.
  int32_t WaitSteps(int32_t steps, int16_t step_milliseconds);
  int32_t WaitStepsWhileCarrier(int32_t steps, int16_t step_milliseconds);
  // The same loop of steps, each a plain wait of step_milliseconds: a byte that arrives during
  // a step is seen once the step has run out.
  int32_t WaitWholeStepsWhileCarrier(int32_t steps, int16_t step_milliseconds);
  void PortSendString(std::string_view text);
  uint8_t PortReadByteOrZero();
  void SaveUartState();
  void RestoreUartState();
  int32_t DetectBaudRate(PortNumber port);

  // A plain wait of the given number of milliseconds (the batch header's pacing).
  void Wait(int32_t milliseconds);
  // The machine's clock, to tell how long a transfer took.
  uint64_t ClockNanoseconds() { return hardware_.ClockNanoseconds(); }
  // Why the port's line is missing or down, when the machine knows more than the UART shows.
  std::string LineTrouble(PortNumber port) { return hardware_.LineTrouble(port); }
  bool LineEnded(PortNumber port) { return hardware_.LineEnded(port); }
  // The machine's trace (see Hardware::Trace).
  bool Tracing() const { return hardware_.Tracing(); }
  void Trace(std::string_view event) { hardware_.Trace(event); }

  // The moment of the machine's clock `milliseconds` from now, and whether it has come. A loop
  // whose limit is counted in waiting steps also ends there: a line that never pauses lets no
  // step pass.
  uint64_t DeadlineAfter(int32_t milliseconds);
  bool Passed(uint64_t deadline);

 private:
  // The BIOS-listed base of COM1 to COM4; 0 for none, and for any other port number.
  uint16_t BiosBasePort(PortNumber port);
  int32_t WaitStepsUntil(int32_t steps, int16_t step_milliseconds, const WakeTest& stop);

  // Puts the driver's line-error and modem-change reports into the trace.
  void TraceUartEvents(PortNumber port);

  Hardware& hardware_;
  UartDriver& uart_;
  FossilAccess& fossil_;
  const SessionSettings& settings_;
  UartSnapshot snapshot_;
  // The base the snapshot was read from; 0 while there is none.
  uint16_t snapshot_base_ = 0;
  // The loss of the carrier is traced once per opening of the port.
  bool carrier_loss_traced_ = false;
  // Whose driver handlers already put line errors and modem changes into the trace, COM1 first.
  std::array<bool, 4> uart_events_traced_{};
};

}  // namespace kelvor
