// A small seeded generator whose sequence is the same on every platform and library, so that a
// seed names one run everywhere (SplitMix64).
#pragma once

#include <cstdint>

namespace kelvor::sim {

class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}

  uint64_t Next() {
    state_ += 0x9E3779B97F4A7C15u;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  uint8_t Byte() { return static_cast<uint8_t>(Next() & 0xFF); }

 private:
  uint64_t state_;
};

}  // namespace kelvor::sim
