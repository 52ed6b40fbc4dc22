/*
 * The constructor creates the directory and keeps its path, which the destructor deletes
 * recursively.
 */
#include "machine/sim/scratch_directory.h"

#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace kelvor::sim {

ScratchDirectory::ScratchDirectory(std::string_view prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() /
                         (std::string(prefix) + std::string(kUsersWorldWords) + "-XXXXXX"))
                            .string();
  // Overwrites the six X's in place, so `pattern` names the directory only after this succeeds.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  // Takes removal errors that would otherwise throw out of the destructor and terminate.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace kelvor::sim
