// What every fuzz target needs: a console that keeps nothing, and a check that stops the run on
// the spot so libFuzzer records the input that broke it.
#pragma once

#include <string_view>

#include "platform/console.h"

namespace kelvor::fuzz {

class DiscardingConsole : public Console {
 public:
  void Write(std::string_view) override {}
  void Reason(std::string_view) override {}
};

inline void Require(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace kelvor::fuzz
