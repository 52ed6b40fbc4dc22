#include "machine/pc/pic_8259.h"

#include <bit>

namespace kelvor {

uint8_t Pic8259::Read(uint8_t offset, uint8_t requests) const {
  if ((offset & 1) != 0) return mask_;
  return read_in_service_ ? in_service_ : requests;
}

void Pic8259::Write(uint8_t offset, uint8_t value) {
  if ((offset & 1) != 0) {
    switch (init_) {
      case Init::Ready:
        mask_ = value;
        return;
      case Init::ExpectIcw2:
        vector_base_ = static_cast<uint8_t>(value & 0xF8);
        init_ = !single_ ? Init::ExpectIcw3 : (needs_icw4_ ? Init::ExpectIcw4 : Init::Ready);
        return;
      case Init::ExpectIcw3:
        init_ = needs_icw4_ ? Init::ExpectIcw4 : Init::Ready;
        return;
      case Init::ExpectIcw4:
        init_ = Init::Ready;
        return;
    }
    return;
  }
  if ((value & 0x10) != 0) {
    // ICW1 starts a new initialisation: everything is forgotten.
    mask_ = 0;
    in_service_ = 0;
    read_in_service_ = false;
    single_ = (value & 0x02) != 0;
    needs_icw4_ = (value & 0x01) != 0;
    init_ = Init::ExpectIcw2;
    return;
  }
  if ((value & 0x08) != 0) {
    // OCW3: only the register-read selection matters here.
    if ((value & 0x02) != 0) read_in_service_ = (value & 0x01) != 0;
    return;
  }
  EndOfInterrupt(value);
}

void Pic8259::EndOfInterrupt(uint8_t value) {
  switch (value & 0xE0) {
    case 0x20:  // non-specific: the highest-priority line in service
      for (int irq = 0; irq < 8; ++irq) {
        const uint8_t bit = static_cast<uint8_t>(1u << irq);
        if ((in_service_ & bit) != 0) {
          in_service_ = static_cast<uint8_t>(in_service_ & ~bit);
          return;
        }
      }
      return;
    case 0x60:  // specific: the line named in bits 2-0
      in_service_ = static_cast<uint8_t>(in_service_ & ~(1u << (value & 0x07)));
      return;
    default:  // rotation and priority commands: the PC never uses them
      return;
  }
}

void Pic8259::Acknowledge(int irq) {
  in_service_ = static_cast<uint8_t>(in_service_ | (1u << (irq & 0x07)));
}

}  // namespace kelvor
