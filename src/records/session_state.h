// Session control's working state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos.h"

namespace kelvor {

struct SessionState {
  std::string CurrentFileName;
  std::unique_ptr<DosFile> DataFile;  // the file being sent or received, or null
  std::string TypeSuffix;             // ",s" or ",p"
  bool StopRequested = false;
  int16_t SessionIndex = 0;
  // The files this run has created or replaced, by their full paths in capitals: a later file of
  // the same run never replaces one of them.
  std::vector<std::string> ReceivedFiles;
  // A batch receive has said why its last file failed or was not taken (a file not taken holds
  // the sender up, and the rest of the batch is lost): a header wait that then fails is the same
  // failure going on, and says nothing more.
  bool FailureSaid = false;
};

}  // namespace kelvor
