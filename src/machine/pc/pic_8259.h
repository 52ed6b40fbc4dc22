// The master 8259 interrupt controller as a PC programs it: the mask register at 21h, end of
// interrupt and the read-register command at 20h, fixed priority (IRQ 0 highest) and in-service
// state. Request inputs are level-triggered, which is how the UARTs' interrupt outputs behave: a
// line that still requests after its end of interrupt is served again.
#pragma once

#include <bit>
#include <cstdint>

#include "platform/pc_hardware.h"

namespace kelvor {

class Pic8259 {
 public:
  explicit Pic8259(uint8_t mask = 0xB8) : mask_(mask) {}

  // offset 0 is port 20h, 1 is port 21h. `requests` are the IRQ lines as they stand (bit n for
  // IRQ n); port 20h reads them (IRR) or the in-service register, as the last OCW3 chose.
  uint8_t Read(uint8_t offset, uint8_t requests) const;
  void Write(uint8_t offset, uint8_t value);

  // The IRQ the processor would be interrupted by now, or -1: the highest-priority unmasked
  // request, provided nothing of the same or higher priority is in service.
  int PendingIrq(uint8_t requests) const {
    // The lowest-numbered unmasked request wins, unless a line of the same or higher priority (a
    // lower number) is still in service.
    const uint8_t unmasked = static_cast<uint8_t>(requests & ~mask_);
    if (unmasked == 0) return -1;
    const int irq = std::countr_zero(unmasked);
    if (in_service_ != 0 && std::countr_zero(in_service_) <= irq) return -1;
    return irq;
  }
  // The processor takes the interrupt: the line goes in service.
  void Acknowledge(int irq);

  uint8_t Mask() const { return mask_; }
  uint8_t InService() const { return in_service_; }
  // The vector of IRQ 0 (08h on a PC; ICW2 may change it).
  uint8_t VectorBase() const { return vector_base_; }

 private:
  enum class Init : uint8_t { Ready, ExpectIcw2, ExpectIcw3, ExpectIcw4 };

  void EndOfInterrupt(uint8_t value);

  uint8_t mask_;
  uint8_t in_service_ = 0;
  uint8_t vector_base_ = 0x08;
  bool read_in_service_ = false;
  Init init_ = Init::Ready;
  bool single_ = false;
  bool needs_icw4_ = false;
};

}  // namespace kelvor
