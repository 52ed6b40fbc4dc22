/*
 * Works on names purely as text, without touching the file system. SplitDosName breaks a DOS name
 * into components, and DosForm goes the other way, rendering a host directory as a name on drive
 * C:. SplitSearchPattern cuts off the directory part, leaving a last component of the kind
 * WildcardMatches compares with a single file name. Comparisons ignore letter case through
 * UpperCaseLetter.
 */
#include "machine/dos/dos_names.h"

#include <algorithm>
#include <cstdint>

#include "platform/letter_case.h"

namespace kelvor {

namespace fs = std::filesystem;

// The sizes are compared first because std::equal reads as many characters from b as a holds.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return UpperCaseLetter(x) == UpperCaseLetter(y);
         });
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

bool HasDrive(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// The drive letter is dropped, so "D:\A\\B" gives an absolute name with components A and B, while
// "C:X" stays relative. Empty components vanish; "." and ".." are kept for the caller to resolve.
DosName SplitDosName(std::string_view name) {
  DosName result;
  if (HasDrive(name)) name.remove_prefix(2);
  result.Absolute = !name.empty() && IsSeparator(name[0]);
  std::string component;
  for (char c : name) {
    if (IsSeparator(c)) {
      if (!component.empty()) result.Components.push_back(std::move(component));
      // A moved-from string has unspecified contents, so it is emptied before the next component.
      component.clear();
    } else {
      component.push_back(c);
    }
  }
  if (!component.empty()) result.Components.push_back(std::move(component));
  return result;
}

std::vector<std::string> HostComponents(const fs::path& path) {
  std::vector<std::string> components;
  for (const fs::path& part : path.relative_path()) {
    if (!part.empty()) components.push_back(part.string());
  }
  return components;
}

std::string DosForm(const fs::path& directory) {
  std::string name = "C:";
  for (const std::string& component : HostComponents(directory)) {
    name += '\\';
    for (char c : component) name += UpperCaseLetter(c);
  }
  // The root has no components, and gets its backslash here: "C:\".
  if (name.size() == 2) name += '\\';
  return name;
}

SearchPattern SplitSearchPattern(std::string_view pattern) {
  std::size_t split = pattern.find_last_of("\\/");
  // "C:*.TXT" has no separator, so it splits after the colon into "C:" and "*.TXT".
  if (split == std::string_view::npos && HasDrive(pattern)) split = 1;
  if (split == std::string_view::npos) return {"", pattern};
  return {pattern.substr(0, split + 1), pattern.substr(split + 1)};
}

bool WildcardMatches(std::string_view pattern, std::string_view name) {
  const bool name_has_dot = name.find('.') != std::string_view::npos;
  // One extra column, for the position just past the name's end.
  const std::size_t width = name.size() + 1;
  // Memo of (pattern position, name position): 0 unknown, 1 no, 2 yes. Keeps runs of '*' from
  // trying the same split twice.
  std::vector<uint8_t> memo((pattern.size() + 1) * width, 0);
  auto match = [&](auto& self, std::size_t p, std::size_t n) -> bool {
    if (p == pattern.size()) return n == name.size();
    uint8_t& known = memo[p * width + n];
    if (known != 0) return known == 2;
    const bool at_end = n == name.size();
    bool result;
    switch (pattern[p]) {
      case '*':
        result = self(self, p + 1, n) || (!at_end && self(self, p, n + 1));
        break;
      case '?':
        result = (!at_end && name[n] != '.' && self(self, p + 1, n + 1)) ||
                 ((at_end || name[n] == '.') && self(self, p + 1, n));
        break;
      case '.':
        // A dot matches the end of a dotless name, so "*.*" finds "README".
        result = (!at_end && name[n] == '.' && self(self, p + 1, n + 1)) ||
                 (at_end && !name_has_dot && self(self, p + 1, n));
        break;
      default:
        result = !at_end && UpperCaseLetter(pattern[p]) == UpperCaseLetter(name[n]) && self(self, p + 1, n + 1);
        break;
    }
    known = result ? 2 : 1;
    return result;
  };
  return match(match, 0, 0);
}

}  // namespace kelvor
