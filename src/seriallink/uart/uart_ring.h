// Ring-buffer index arithmetic shared by the receive and transmit rings. Indices are unsigned
// 16-bit and always below the ring's size; one slot stays free so that full and empty differ.
#pragma once

#include <cstdint>

namespace kelvor {

constexpr uint16_t RingAdvance(uint16_t index, uint16_t size) {
  const auto next = static_cast<uint16_t>(index + 1);
  return next == size ? uint16_t{0} : next;
}

constexpr uint16_t RingCount(uint16_t head, uint16_t tail, uint16_t size) {
  return head >= tail ? static_cast<uint16_t>(head - tail)
                      : static_cast<uint16_t>(size - tail + head);
}

}  // namespace kelvor
