// A fresh directory for simulated runs (their DOS directories, a soak's work): made under the
// system's temporary directory and removed with all it holds when the object goes. Its name holds
// a blank and letters beyond ASCII, as the directories of the program's users do ("Загрузки",
// "Téléchargements"), so that every simulated run, test and fuzzer works in such a path.
#pragma once

#include <filesystem>
#include <string_view>

namespace kelvor::sim {

// What every scratch directory's name holds behind its prefix: blanks, Cyrillic letters (two bytes
// each in UTF-8, some of them with a second byte of 80h-9Fh) and a German sharp s.
inline constexpr std::string_view kUsersWorldWords = " Загрузки ß";

class ScratchDirectory {
 public:
  // Named `prefix`, kUsersWorldWords and six characters of mkdtemp's; throws std::system_error
  // when none can be made.
  explicit ScratchDirectory(std::string_view prefix);
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace kelvor::sim
