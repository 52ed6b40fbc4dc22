#include "machine/pc/line.h"

namespace kelvor {

char LineSettings::Parity() const {
  if ((LineControl & 0x08) == 0) return 'N';
  switch ((LineControl >> 4) & 0x03) {
    case 0:
      return 'O';
    case 1:
      return 'E';
    case 2:
      return 'M';
    default:
      return 'S';
  }
}

uint8_t LineSettings::StopHalfBits() const {
  if ((LineControl & kLcrTwoStopBits) == 0) return 2;
  return DataBits() == 5 ? 3 : 4;
}

uint64_t LineSettings::FrameNanoseconds() const {
  // Counted in half bits so that one and a half stop bits stay exact; rounded to the nearest
  // nanosecond once per character.
  const uint64_t half_bits = 2u * (1u + DataBits() + (Parity() == 'N' ? 0u : 1u)) + StopHalfBits();
  const uint64_t divisor = Divisor == 0 ? 65536 : Divisor;
  constexpr uint64_t kHalfBitsPerSecondAtDivisorOne = 2 * kBaudRateAtDivisorOne;
  return (half_bits * divisor * 1'000'000'000u + kHalfBitsPerSecondAtDivisorOne / 2) /
         kHalfBitsPerSecondAtDivisorOne;
}

}  // namespace kelvor
