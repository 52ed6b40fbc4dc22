// One interrupt vector in use by the UART driver: the open ports whose interrupts arrive on it,
// all served by the slot's one entry point.
#pragma once

#include <array>
#include <cstdint>

#include "platform/hardware.h"

namespace kelvor {

struct UartIrqSlot {
  // Open ports listed; 0 means the slot is free.
  uint8_t UserCount = 0;
  uint8_t Vector = 0;
  Routine PreviousHandler;
  // Entry (1 to UserCount) of the port served first; moves on at every interrupt so that no port
  // of the slot is always served last.
  uint16_t NextStart = 1;
  // Entries 1 to UserCount at indices 0 to UserCount - 1.
  std::array<uint16_t, 4> Ports{};
};

}  // namespace kelvor
