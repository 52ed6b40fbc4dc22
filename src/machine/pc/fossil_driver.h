// A resident FOSSIL driver for the emulated PC, as one loaded before the program would be: it
// answers software interrupt 14h for FOSSIL ports 0 to 3 (COM1 to COM4). From function 04h until
// function 05h it owns the port's UART, with its own interrupt service on the port's IRQ and its
// own receive and transmit buffers, so bytes flow at the rate the UART is set to whether or not
// the program is asking for them at that moment.
//
// Functions: 00h line parameters, 01h send (waits for room), 02h receive (waits for a byte),
// 03h status, 04h initialise, 05h release, 06h DTR, 08h finish sending, 09h purge output,
// 0Ah purge input, 0Bh send without waiting, 0Ch look at the next byte. Function 03h also answers
// for a port that is not initialised (the carrier and the transmitter, read from the UART). Any
// other function, and any other call for a port that is not initialised, leaves the registers as
// they were.
#pragma once

#include <array>
#include <cstdint>
#include <deque>

#include "platform/hardware.h"
#include "platform/pc_hardware.h"

namespace kelvor {

class Pc;

struct FossilDriverOptions {
  // What function 04h reports in BL as the highest function the driver knows. Older drivers
  // report less; tests set such a driver up with this.
  uint8_t HighestFunction = 0x1B;
  uint16_t ReceiveBufferSize = 4096;
  uint16_t TransmitBufferSize = 2048;
};

class FossilDriver {
 public:
  explicit FossilDriver(Pc& machine, FossilDriverOptions options = {});
  // Gives back the interrupt vectors of ports still initialised, so that the machine names no
  // handler of a driver that is gone.
  ~FossilDriver();
  FossilDriver(const FossilDriver&) = delete;
  FossilDriver& operator=(const FossilDriver&) = delete;

  // One INT 14h call: AH function, AL byte argument, DX port; results in AX (and BX for 04h).
  void Service(Int14Registers& registers);

  bool Initialised(uint16_t fossil_port) const;

 private:
  static constexpr int kPorts = 4;
  static constexpr int kIrqs = 8;

  struct PortState {
    bool Active = false;
    uint16_t Base = 0;
    uint8_t Irq = 0;
    std::deque<uint8_t> Received;
    std::deque<uint8_t> Sending;
    // The UART's transmitter is empty and no interrupt is due: the next byte goes straight to it.
    bool TransmitterIdle = false;
    bool Overrun = false;
  };

  // The driver's hold on one IRQ line: taken by the first initialised port on it and given back,
  // vector and mask bit as they were, by the last one released.
  struct IrqHold {
    FossilDriver* Driver = nullptr;
    uint8_t Irq = 0;
    int Users = 0;
    Routine Previous;
    bool WasMasked = true;
  };

  static void IrqEntry(void* hold);
  void ServeIrq(uint8_t irq);
  void ServePort(PortState& port);

  bool HasUart(PortState& port);
  void Initialise(Int14Registers& registers, uint16_t fossil_port);
  void Release(PortState& port);
  void SetParameters(PortState& port, uint8_t parameters);
  void Send(PortState& port, uint8_t byte);
  void StartTransmitter(PortState& port);
  bool FinishSending(PortState& port);
  uint16_t Status(PortState& port);
  // Sleeps through the machine's wait, serving interrupts, until `done` holds.
  void WaitUntilHolds(const WakeTest& done);

  Pc& machine_;
  FossilDriverOptions options_;
  std::array<PortState, kPorts> ports_{};
  std::array<IrqHold, kIrqs> holds_{};
};

}  // namespace kelvor
