// The DOS name rules on their own, without a directory: how a name is taken apart, the DOS form
// of a host directory, and how a search pattern splits into directory and names.
#include "machine/dos/dos_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvor {
namespace {

TEST(DosNamesTest, ANameIsTakenApartAtEitherSeparatorWithoutItsDrive) {
  struct Case {
    std::string name;
    bool absolute;
    std::vector<std::string> parts;
  } cases[] = {
      {"FILE.TXT", false, {"FILE.TXT"}},
      {"C:FILE.TXT", false, {"FILE.TXT"}},
      {"c:\\DL\\FILE.TXT", true, {"DL", "FILE.TXT"}},
      {"/dl//ünï cødé/", true, {"dl", "ünï cødé"}},
      {"..\\.\\X", false, {"..", ".", "X"}},
      {"\\", true, {}},
      {"", false, {}},
      {"1:X", false, {"1:X"}},  // no drive: a digit is no drive letter
  };
  for (const Case& c : cases) {
    const DosName split = SplitDosName(c.name);
    EXPECT_EQ(split.Absolute, c.absolute) << c.name;
    EXPECT_EQ(split.Components, c.parts) << c.name;
  }
}

TEST(DosNamesTest, AHostDirectoryHasItsDosFormInCapitals) {
  EXPECT_EQ(DosForm("/"), "C:\\");
  EXPECT_EQ(DosForm("/tmp/a b/Dl"), "C:\\TMP\\A B\\DL");
  EXPECT_EQ(DosForm("/srv//node/"), "C:\\SRV\\NODE");
}

TEST(DosNamesTest, ASearchPatternSplitsAtItsLastSeparatorOrItsDrive) {
  struct Case {
    std::string pattern, directory, names;
  } cases[] = {
      {"*.*", "", "*.*"},
      {"C:*.TXT", "C:", "*.TXT"},
      {"C:\\DL\\*.TXT", "C:\\DL\\", "*.TXT"},
      {"sub/dir/A?.ZIP", "sub/dir/", "A?.ZIP"},
      {"DL\\", "DL\\", ""},
  };
  for (const Case& c : cases) {
    const SearchPattern split = SplitSearchPattern(c.pattern);
    EXPECT_EQ(split.Directory, c.directory) << c.pattern;
    EXPECT_EQ(split.Names, c.names) << c.pattern;
  }
}

TEST(DosNamesTest, LettersMatchInEitherCaseAndNothingElseDoes) {
  EXPECT_TRUE(SameIgnoringCase("Kelvor.Log", "KELVOR.LOG"));
  EXPECT_FALSE(SameIgnoringCase("KELVOR.LOG", "KELVOR.LO"));
  EXPECT_FALSE(SameIgnoringCase("A_B", "A B"));
  EXPECT_TRUE(WildcardMatches("kelvor.*", "KELVOR"));
}

}  // namespace
}  // namespace kelvor
