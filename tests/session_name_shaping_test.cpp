// How a name announced in a batch header becomes the name of the file that is created, and that
// no announced name can point outside the start directory.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "session/receiving_side.h"

namespace kelvor {
namespace {

struct ShapingCase {
  const char* raw;
  const char* path;
  bool shaped;
};

// Each name shaped with the start directory C:\DL.
template <std::size_t N>
void ExpectShapes(const ShapingCase (&cases)[N]) {
  for (const ShapingCase& c : cases) {
    const std::optional<ReceivedName> name = ShapeReceivedName(c.raw, "C:\\DL");
    ASSERT_TRUE(name.has_value()) << c.raw;
    EXPECT_EQ(name->Path, c.path) << c.raw;
    EXPECT_EQ(name->Shaped, c.shaped) << c.raw;
  }
}

TEST(ShapeReceivedName, OrdinaryNames) {
  const ShapingCase cases[] = {
      {"foo.txt,s", "C:\\DL\\FOO.TXT", true},
      {"MY FILE.DOC,s", "C:\\DL\\MY_FILE.DOC", true},
      {"A.C,p", "C:\\DL\\A.C", true},
      {"README,p", "README", false},
      {"LONGFILENAME.ZIP,p", "LONGFILENAME.ZIP", false},
      {".PROFILE,p", "C:\\DL\\.PRO", true},
      {"ABCDEFGH.TXT,s", "C:\\DL\\ABCDEFGH.TXT", true},  // dot at position 9
      {"ABCDEFGHI.TXT,s", "ABCDEFGHI.TXT", false},     // dot at position 10
      {"A B C.EXE,p", "C:\\DL\\A_B_C.EXE", true},
      {"X.,p", "C:\\DL\\X.", true},
      {"Report 2024.pdf,p", "REPORT 2024.PDF", false},
      {"notes.md,p", "C:\\DL\\NOTES.MD", true},
      {"lowercase.txt,s", "LOWERCASE.TXT", false},
      {"readme,P", "README", false},
      {"PLAIN.TXT", "C:\\DL\\PLAIN.TXT", true},  // no suffix: nothing to take off
      {"DATA,X", "DATA,X", false},                 // not a type suffix
      {"A,S,P", "A,S", false},                     // only the last one is
      {"NAME.TAR.GZ,p", "C:\\DL\\NAME.TAR", true},
  };
  ExpectShapes(cases);
}

// Kept as sent: the letter case and the whole name stay, only the type suffix and any way out of
// the start directory go.
TEST(ShapeReceivedName, KeptNamesStayAsSentInTheStartDirectory) {
  const ShapingCase cases[] = {
      {"index.html,s", "C:\\DL\\index.html", true},
      {"archive.tar.gz,p", "C:\\DL\\archive.tar.gz", true},
      {"Report 2024.pdf,p", "C:\\DL\\Report 2024.pdf", true},
      {"README,p", "C:\\DL\\README", true},
      {"notes.md,S", "C:\\DL\\notes.md", true},
      {"../../etc/passwd,s", "C:\\DL\\passwd", true},
      {"C:\\AUTOEXEC.BAT,p", "C:\\DL\\AUTOEXEC.BAT", true},
      {"DATA,X", "C:\\DL\\DATA,X", true},
  };
  for (const ShapingCase& c : cases) {
    const std::optional<ReceivedName> name = ShapeReceivedName(c.raw, "C:\\DL", true);
    ASSERT_TRUE(name.has_value()) << c.raw;
    EXPECT_EQ(name->Path, c.path) << c.raw;
  }
  for (const char* raw : {"..,s", "dir/,p", "C:,p", ".,s"}) {
    EXPECT_FALSE(ShapeReceivedName(raw, "C:\\DL", true).has_value()) << raw;
  }
}

TEST(ShapeReceivedName, AtTheRootOfADriveOneBackslash) {
  const std::optional<ReceivedName> name = ShapeReceivedName("foo.txt,s", "C:\\");
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(name->Path, "C:\\FOO.TXT");
}

// Whatever the sender announces, what is created is one plain name in the start directory.
TEST(ShapeReceivedName, NamesThatTryToLeaveKeepOnlyTheirLastComponent) {
  const ShapingCase cases[] = {
      {"..\\..\\EVIL.TXT,s", "C:\\DL\\EVIL.TXT", true},
      {"../../evil.txt,s", "C:\\DL\\EVIL.TXT", true},
      {"\\ETC\\PASSWD,p", "PASSWD", false},
      {"/etc/passwd,p", "PASSWD", false},
      {"C:\\AUTOEXEC.BAT,p", "C:\\DL\\AUTOEXEC.BAT", true},
      {"D:EVIL.TXT,s", "C:\\DL\\EVIL.TXT", true},
      {"SUB\\..\\..\\X,p", "X", false},
      {".\\..X,p", "C:\\DL\\..X", true},
  };
  ExpectShapes(cases);
}

// Nothing usable is left of these once drive and directories are gone: the plain shaping of ".."
// is ".." itself, that of "." the directory; an empty name is the directory too, and a NUL cannot
// be part of a host name.
TEST(ShapeReceivedName, NamesWithNothingSafeLeftAreRefused) {
  const char* cases[] = {"..", ".", "..\\", "C:", "SUB/", "\\", "..\\..", "A:.", "A:..,p", ",p", "..,s"};
  for (const char* raw : cases) {
    EXPECT_FALSE(ShapeReceivedName(raw, "C:\\DL").has_value()) << raw;
  }
  EXPECT_FALSE(ShapeReceivedName(std::string("X\0Y.TXT,s", 9), "C:\\DL").has_value());
}

}  // namespace
}  // namespace kelvor
