// Session control's working state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/dos.h"

namespace kelvor {

struct SessionState {
  std::string CurrentFileName;
  std::unique_ptr<DosFile> DataFile;  // the file being sent or received, or null
  std::string TypeSuffix;             // ",s" or ",p"
  bool StopRequested = false;
  int16_t SessionIndex = 0;
};

}  // namespace kelvor
