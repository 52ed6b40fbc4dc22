// A fresh directory under the system's temporary directory, removed with its contents when the
// object goes; with helpers to lay out and read back files relative to it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "machine/sim/scratch_directory.h"

namespace kelvor::test {

class TemporaryDirectory {
 public:
  TemporaryDirectory() : directory_("kelvor-test") {}

  const std::filesystem::path& Path() const { return directory_.Path(); }

  // Writes a file (creating the directories on its way) and returns its full path.
  std::filesystem::path WriteFile(std::string_view relative, std::string_view content) const;
  // Creates a directory (and those on its way) and returns its full path.
  std::filesystem::path MakeDirectory(std::string_view relative) const;
  // The whole content of a file; throws std::runtime_error when it cannot be read.
  std::string ReadFile(std::string_view relative) const;
  bool Exists(std::string_view relative) const;

 private:
  sim::ScratchDirectory directory_;
};

}  // namespace kelvor::test
