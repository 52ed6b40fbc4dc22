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
      {"index.html,s", "C:\\DL\\index.html", false},
      {"archive.tar.gz,p", "C:\\DL\\archive.tar.gz", false},
      {"Report 2024.pdf,p", "C:\\DL\\Report 2024.pdf", false},
      {"README,p", "C:\\DL\\README", false},
      {"notes.md,S", "C:\\DL\\notes.md", false},
      {"NOTES.TXT,s", "C:\\DL\\NOTES.TXT", false},
      {"\x9A" "bersicht.txt,s", "C:\\DL\\Übersicht.txt", false},  // stored in UTF-8, not shaped
      {"../../etc/passwd,s", "C:\\DL\\passwd", true},
      {"C:\\AUTOEXEC.BAT,p", "C:\\DL\\AUTOEXEC.BAT", true},
      {"D:x.txt,p", "C:\\DL\\x.txt", true},
      {"DATA,X", "C:\\DL\\DATA,X", false},
  };
  for (const ShapingCase& c : cases) {
    const std::optional<ReceivedName> name = ShapeReceivedName(c.raw, "C:\\DL", true);
    ASSERT_TRUE(name.has_value()) << c.raw;
    EXPECT_EQ(name->Path, c.path) << c.raw;
    // Shaped only where the stored name is not the one sent.
    EXPECT_EQ(name->Shaped, c.shaped) << c.raw;
  }
  for (const char* raw : {"..,s", "dir/,p", "C:,p", ".,s"}) {
    EXPECT_FALSE(ShapeReceivedName(raw, "C:\\DL", true).has_value()) << raw;
  }
}

// A name is read in its own encoding and stored in UTF-8: a DOS peer's bytes 80h to FFh are
// code page 437 letters, a Linux peer's UTF-8 stays as it is. Shaping counts characters, so a
// DOS name and its UTF-8 spelling come out the same, and no cut falls inside a letter.
TEST(ShapeReceivedName, NamesAreReadInTheirOwnEncodingAndStoredInUtf8) {
  const ShapingCase cases[] = {
      {"M\x9A" "LLER.TXT,s", "C:\\DL\\MÜLLER.TXT", true},
      {"MÜLLER.TXT,s", "C:\\DL\\MÜLLER.TXT", true},
      {"m\x81" "ller.txt,s", "C:\\DL\\MüLLER.TXT", true},  // only a to z are capitals
      {"ABCDEFG\x9A.TXT,s", "C:\\DL\\ABCDEFGÜ.TXT", true},  // eight characters, nine bytes
      {"ABCDEFGÜ.TXT,s", "C:\\DL\\ABCDEFGÜ.TXT", true},
      {"ÄÖÜÄÖÜÄÖ.TXT,s", "C:\\DL\\ÄÖÜÄÖÜÄÖ.TXT", true},    // sixteen bytes before the dot
      {"ÄÖÜÄÖÜÄÖÜ.TXT,s", "ÄÖÜÄÖÜÄÖÜ.TXT", false},             // nine characters
      {"A.ÄÖÜÄ,p", "C:\\DL\\A.ÄÖÜ", true},                    // the extension's three letters
      {"A.\x8E\x99\x9A\x8E,p", "C:\\DL\\A.ÄÖÜ", true},
      {"Übersicht.txt,s", "ÜBERSICHT.TXT", false},
      {"Отчёт 2024.pdf,p", "Отчёт 2024.PDF", false},
      {"Отчёт.pdf,p", "C:\\DL\\Отчёт.PDF", true},
      {"\x9B" "2J.TXT,p", "C:\\DL\\¢2J.TXT", true},  // a DOS letter, no CSI
      {"\xE1.TXT,p", "C:\\DL\\ß.TXT", true},
      {"\xFF.TXT,p", "C:\\DL\\\xC2\xA0.TXT", true},
  };
  ExpectShapes(cases);
  for (const char* raw : {"\x9A" "bersicht.txt,s", "Übersicht.txt,s"}) {
    const std::optional<ReceivedName> kept = ShapeReceivedName(raw, "C:\\DL", true);
    ASSERT_TRUE(kept.has_value()) << raw;
    EXPECT_EQ(kept->Path, "C:\\DL\\Übersicht.txt") << raw;
  }
}

// The header keeps at most 40 bytes: a UTF-8 name cut there inside its last letter keeps the
// letters before it, and is not taken for a DOS name.
TEST(ShapeReceivedName, AUtf8NameCutInsideALetterKeepsTheLettersBeforeIt) {
  const std::string whole = "Übersicht der Jahresabschlüsse für März 2024.pdf";
  for (std::size_t cut : {std::size_t{40}, std::size_t{39}}) {
    SCOPED_TRACE(cut);
    const std::string raw = whole.substr(0, cut);
    const std::optional<ReceivedName> name = ShapeReceivedName(raw, "C:\\DL", true);
    ASSERT_TRUE(name.has_value());
    // Cut at 40 the name ends in the first byte of "ä"; at 39 it ends after "M".
    EXPECT_EQ(name->Path, "C:\\DL\\Übersicht der Jahresabschlüsse für M");
  }
  // Shorter than the limit, the same bytes are a DOS name: nothing was cut there.
  EXPECT_EQ(AnnouncedCharacters("Mä\xC3").size(), 4u);
  EXPECT_EQ(AnnouncedCharacters(whole.substr(0, 40)).size(), 36u);
}

// Controls are judged in the name's own encoding: a DOS name's bytes 80h to 9Fh are letters, a
// UTF-8 name's U+0080 to U+009F are the C1 controls, below 20h and DEL are controls in both.
TEST(ShapeReceivedName, AControlIsOneInTheNamesOwnEncoding) {
  const struct {
    std::string raw;
    bool control;
  } cases[] = {
      {"FOO.TXT,s", false},
      {"M\x9A" "LLER.TXT,s", false},
      {"\x9B" "2J.TXT,s", false},
      {"\x85NEL.TXT,s", false},
      {"Übersicht.txt,s", false},
      {"Загрузки ß.txt,s", false},
      {"\x1B[2J.TXT,s", true},
      {"A\x7F.TXT,s", true},
      {"\xC2\x9B" "2J.TXT,s", true},
      {"X\xC2\x85.TXT,s", true},
      {"\xE2\x80\xAE" "TXT.EXE,p", true},
      {"\x1B\\FOO.TXT,s", true},  // also where shaping would drop it
      {"\x9A\x1B.TXT,s", true},    // a DOS letter and a control
      {std::string("A\0B,s", 5), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnnouncedNameHoldsControl(c.raw), c.control) << c.raw;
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
