// The DOS name and wildcard rules, on strings alone: nothing here touches a file system, so that
// the rules can be reached and tested on their own. DosServices applies them to a host directory.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor {

// Two names that differ at most in the case of their letters.
bool SameIgnoringCase(std::string_view a, std::string_view b);

// '\' and '/' both separate the parts of a name.
bool IsSeparator(char c);

// Whether a name starts with a drive letter and a colon ("C:", "c:").
bool HasDrive(std::string_view name);

// A DOS name taken apart: whether it starts at a root, and its non-empty parts (a drive is
// dropped; "." and ".." are kept as parts).
struct DosName {
  bool Absolute = false;
  std::vector<std::string> Components;
};
DosName SplitDosName(std::string_view name);

// The host's components of an absolute path, root excluded.
std::vector<std::string> HostComponents(const std::filesystem::path& path);

// "C:" and the host directory's parts in capitals, "C:\" for the root.
std::string DosForm(const std::filesystem::path& directory);

// A search pattern taken apart into the directory it names (with its last separator, or a drive
// alone: "C:"; empty for none) and the pattern of names in it.
struct SearchPattern {
  std::string_view Directory;
  std::string_view Names;
};
SearchPattern SplitSearchPattern(std::string_view pattern);

// Whether a file name matches a DOS pattern, letters in either case. '*' matches any run of
// characters, dots included (so "*.TXT" finds "NOTES.OLD.TXT" and "A*" finds "ABC.TXT");
// '?' matches one character other than a dot, or none where the name has a dot or ends (so
// "A?.TXT" matches "A.TXT"); a '.' in the pattern also matches the end of a name that has no dot
// when only wildcards follow it (so "*.*" and "README.*" match "README", and "*." matches the
// names without an extension).
bool WildcardMatches(std::string_view pattern, std::string_view name);

}  // namespace kelvor
