// A fresh directory for one fuzzing process, made on first use and removed at its exit.
#pragma once

#include "machine/sim/scratch_directory.h"

namespace kelvor::fuzz {

// The process's one directory (libFuzzer calls the target without a context to keep it in).
inline const sim::ScratchDirectory& ProcessDirectory() {
  static const sim::ScratchDirectory directory("kelvor-fuzz");
  return directory;
}

}  // namespace kelvor::fuzz
