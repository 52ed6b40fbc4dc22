// A fresh directory for simulated runs (their DOS directories, a soak's work): made under the
// system's temporary directory and removed with all it holds when the object goes.
#pragma once

#include <filesystem>
#include <string_view>

namespace kelvor::sim {

class ScratchDirectory {
 public:
  // Named `prefix` and six characters of mkdtemp's; throws std::system_error when none can be
  // made.
  explicit ScratchDirectory(std::string_view prefix);
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace kelvor::sim
