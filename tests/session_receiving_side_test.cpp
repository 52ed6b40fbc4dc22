// The receiving side in whole runs: names announced by the far end and where they land, the
// existing-file test with and without "/V", and the end of a batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_error.h"
#include "platform/forwarding_dos.h"
#include "platform/printable_text.h"
#include "session/text_routines.h"
#include "support/program_pair.h"

namespace kelvor {
namespace {

using test::ProgramPair;
using Lines = std::vector<std::string>;

// A far end that announces one name, lets the receiver give up on the file that never comes,
// and then ends the batch.
void AnnounceThenEnd(sim::PeerPort& peer, const std::string& name) {
  peer.Open(2400);
  peer.Wait(100);
  peer.Send("\t\t\t" + name + "\r");
  peer.ReceiveUntilQuiet(5000);
  peer.Send("\t\t\t\x04");
  peer.Wait(100);
}

std::string AllReasons(const test::ProgramSide& side) {
  std::string all;
  for (const std::string& reason : side.Console.Reasons()) all += reason + "\n";
  return all;
}

Lines BatchReport() {
  return {"", "Kelvor Multi-File Receive Session Beginning.", "Communications Port: 1",
          "Baud Rate: 2400"};
}

struct AnnouncedCase {
  const char* raw;
  const char* created;  // relative to the temporary directory; "" when nothing is created
  bool filename_line;   // the shaped name is shown
};

// The receiver runs two directories down, so that a name that climbed would land in sight.
TEST(ReceivingSide, AnnouncedNamesLandInTheStartDirectory) {
  const AnnouncedCase cases[] = {
      {"foo.txt,s", "in/dl/FOO.TXT", true},
      {"MY FILE.DOC,s", "in/dl/MY_FILE.DOC", true},
      {"A.C,p", "in/dl/A.C", true},
      {"README,p", "in/dl/README", false},
      {"Report 2024.pdf,p", "in/dl/REPORT 2024.PDF", false},
      {"notes.md,p", "in/dl/NOTES.MD", true},
      {"LONGFILENAME.ZIP,p", "in/dl/LONGFILENAME.ZIP", false},
      {".PROFILE,p", "in/dl/.PRO", true},
      {"..\\..\\EVIL.TXT,s", "in/dl/EVIL.TXT", true},
      {"../../evil.txt,s", "in/dl/EVIL.TXT", true},
      {"..\\IN\\ESCAPE,p", "in/dl/ESCAPE", false},
      {"/tmp/ABS,p", "in/dl/ABS", false},
      {"\\TMP\\ABS.TXT,s", "in/dl/ABS.TXT", true},
      {"C:\\AUTOEXEC.BAT,p", "in/dl/AUTOEXEC.BAT", true},
      {"D:..\\UP.TXT,s", "in/dl/UP.TXT", true},
  };
  for (const AnnouncedCase& c : cases) {
    SCOPED_TRACE(c.raw);
    ProgramPair pair;
    pair.A().StartIn = "in/dl";
    const std::string start = pair.A().DosStartDirectory();
    pair.RunAgainstPeer("/R /M /B2400", [&](sim::PeerPort& peer) { AnnounceThenEnd(peer, c.raw); });

    // The file never comes: it is made where the name lands, and removed again once nothing
    // arrived.
    EXPECT_EQ(pair.A().Files(), Lines{});
    const std::string made = (pair.A().Directory.Path() / c.created).string();
    EXPECT_NE(AllReasons(pair.A()).find("nothing arrived: " + made + " is removed again"),
              std::string::npos)
        << AllReasons(pair.A());
    Lines expected = BatchReport();
    if (c.filename_line) {
      const std::string created = c.created;
      test::Append(expected,
                   {"", "Filename: " + start + "\\" + created.substr(created.rfind('/') + 1)});
    }
    test::Append(expected, BatchReport());
    test::Append(expected,
                 {"", "End of transmission.", "", "", test::kCompleteLine, "Exit Code: 0", ""});
    EXPECT_EQ(pair.A().ScreenAfterBanner(), expected);
    EXPECT_EQ(pair.A().Status, 0);
  }
}

// Nothing is left of these names once their way out is taken away: they are refused like a file
// that cannot be created, and the batch ends there.
TEST(ReceivingSide, AnnouncedNamesWithNothingLeftAreRefused) {
  const char* cases[] = {"..", "..\\..", "C:", "SUB\\", "D:."};
  for (const char* raw : cases) {
    SCOPED_TRACE(raw);
    ProgramPair pair;
    pair.A().StartIn = "in/dl";
    pair.RunAgainstPeer("/R /M /B2400", [&](sim::PeerPort& peer) { AnnounceThenEnd(peer, raw); });

    EXPECT_EQ(pair.A().Files(), Lines{});
    Lines expected = BatchReport();
    test::Append(expected, {"Unable to Create File.", "", test::kAbortedLine, "Exit Code: 1", ""});
    EXPECT_EQ(pair.A().ScreenAfterBanner(), expected);
    EXPECT_EQ(pair.A().Status, 1);
  }
}

// The announced file never comes, yet the batch ends well: the outcome is the end marker's.
// A file into which nothing arrived is not left behind (it would only make the next try refuse to
// run), and the reason says so.
TEST(ReceivingSide, BatchEndedByTheMarkerAfterAFailedFileEndsWithStatusZero) {
  ProgramPair pair;
  pair.RunAgainstPeer("/R /M /B2400",
                      [](sim::PeerPort& peer) { AnnounceThenEnd(peer, "PART.ZIP,p"); });
  EXPECT_EQ(pair.A().Status, 0);
  EXPECT_EQ(pair.A().Files(), Lines{});
  EXPECT_NE(AllReasons(pair.A()).find("nothing arrived: "), std::string::npos);
  EXPECT_NE(AllReasons(pair.A()).find("PART.ZIP is removed again"), std::string::npos);
  const Lines screen = pair.A().ScreenAfterBanner();
  EXPECT_EQ(Lines(screen.end() - 7, screen.end()),
            (Lines{"", "End of transmission.", "", "", test::kCompleteLine, "Exit Code: 0", ""}));
}

TEST(ReceivingSide, ExistingFileWithoutOverwriteIsSkipped) {
  ProgramPair pair;
  pair.A().Directory.WriteFile("old.txt", "keep me");
  pair.Run("/R /C /B2400 OLD.TXT", std::nullopt);

  EXPECT_EQ(pair.A().ScreenAfterBanner(),
            (Lines{"", "Kelvor Receive Session Beginning.", "Carrier Detect Off.",
                   "Communications Port: 1", "Baud Rate: 2400", "Filename: OLD.TXT", "", "",
                   "File Already Exists -- Skipping", "", test::kAbortedLine, "Exit Code: 1", ""}));
  EXPECT_EQ(pair.A().Status, 1);
  EXPECT_EQ(pair.A().Directory.ReadFile("old.txt"), "keep me");
  EXPECT_EQ(pair.A().Files(), Lines{"old.txt"});
}

TEST(ReceivingSide, ExistingFileInABatchIsSkippedAndTheNextSessionFollows) {
  ProgramPair pair;
  pair.A().Directory.WriteFile("FOO.TXT", "keep me");
  pair.RunAgainstPeer("/R /M /B2400",
                      [](sim::PeerPort& peer) { AnnounceThenEnd(peer, "FOO.TXT,s"); });

  const std::string start = pair.A().DosStartDirectory();
  Lines expected = BatchReport();
  test::Append(expected,
               {"", "Filename: " + start + "\\FOO.TXT", "", "File Already Exists -- Skipping", ""});
  test::Append(expected, BatchReport());
  test::Append(expected,
               {"", "End of transmission.", "", "", test::kCompleteLine, "Exit Code: 0", ""});
  EXPECT_EQ(pair.A().ScreenAfterBanner(), expected);
  EXPECT_EQ(pair.A().Directory.ReadFile("FOO.TXT"), "keep me");
}

TEST(ReceivingSide, OverwriteReplacesTheFileWhenTheTransferCompletes) {
  ProgramPair pair;
  pair.A().Directory.WriteFile("NEW.DAT", test::TestData(3000, 1));
  const std::filesystem::path old = pair.B().Directory.WriteFile("old.dat", "old content");
  const auto mode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                    std::filesystem::perms::group_read;
  std::filesystem::permissions(old, mode);
  pair.B().Directory.WriteFile("KELVOR00.$$$", "not ours");
  pair.Run("/S /B9600 NEW.DAT", "/R /V /B9600 OLD.DAT");

  EXPECT_EQ(pair.B().Status, 0);
  EXPECT_EQ(pair.B().Directory.ReadFile("old.dat"), test::TestData(3000, 1));
  EXPECT_EQ(std::filesystem::status(old).permissions() & std::filesystem::perms::all, mode);
  EXPECT_EQ(pair.B().Directory.ReadFile("KELVOR00.$$$"), "not ours");
  EXPECT_EQ(pair.B().Files(), (Lines{"KELVOR00.$$$", "old.dat"}));
  const Lines screen = pair.B().ScreenAfterBanner();
  EXPECT_EQ(Lines(screen.begin() + 4, screen.begin() + 9),
            (Lines{"Filename: OLD.DAT", "", "", "File Already Exists -- Overwriting", ""}));
}

// The carrier goes while the file is on its way: a new file keeps what arrived, an old one that
// "/V" would have replaced stays as it was.
TEST(ReceivingSide, InterruptedTransferKeepsTheOldFileButLeavesANewOnesData) {
  const struct {
    const char* name;
    const char* arguments;
    bool existed;
  } cases[] = {
      {"replacing with /V", "/R /V /B9600 TARGET.DAT", true},
      {"a new file", "/R /B9600 TARGET.DAT", false},
  };
  const std::string data = test::TestData(20000, 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::CableOptions cable;
    cable.CarrierCuts.push_back({.FromNanoseconds = sim::Milliseconds(12000)});
    ProgramPair pair(cable);
    pair.A().Directory.WriteFile("SOURCE.DAT", data);
    if (c.existed) pair.B().Directory.WriteFile("TARGET.DAT", "the old file");
    pair.Run("/S /B9600 SOURCE.DAT", c.arguments);

    EXPECT_EQ(pair.A().Status, 1);
    EXPECT_EQ(pair.B().Status, 1);
    EXPECT_EQ(pair.B().Files(), Lines{"TARGET.DAT"});
    const std::string kept = pair.B().Directory.ReadFile("TARGET.DAT");
    if (c.existed) {
      EXPECT_EQ(kept, "the old file");
    } else {
      EXPECT_GT(kept.size(), 0u);
      EXPECT_LT(kept.size(), data.size());
      EXPECT_EQ(kept, data.substr(0, kept.size()));
    }
  }
}

// A link placed under the name to be received (a shared upload directory) never carries the
// data to where it points: one that points nowhere yet is refused, one to an existing file is
// that file existing, and "/V" then replaces the link itself.
TEST(ReceivingSide, ALinkUnderTheNameIsNeverWrittenThrough) {
  const struct {
    const char* name;
    const char* arguments;
    bool outside_exists;
    const char* last_message;
    int status;
  } cases[] = {
      {"dangling link", "/R /B9600 LINK.DAT", false, "Unable to Create File.", 1},
      {"link to a file, no /V", "/R /B9600 LINK.DAT", true, "File Already Exists -- Skipping", 1},
      {"link to a file, /V", "/R /V /B9600 LINK.DAT", true, "File Already Exists -- Overwriting",
       0},
  };
  const std::string data = test::TestData(700, 4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramPair pair;
    pair.A().Directory.WriteFile("SOURCE.DAT", data);
    const std::filesystem::path outside = pair.B().Directory.Path() / "outside" / "target.dat";
    std::filesystem::create_directories(outside.parent_path());
    if (c.outside_exists) pair.B().Directory.WriteFile("outside/target.dat", "theirs");
    std::filesystem::create_symlink(outside, pair.B().Directory.Path() / "LINK.DAT");
    pair.Run("/S /B9600 SOURCE.DAT", c.arguments);

    const Lines screen = pair.B().ScreenAfterBanner();
    EXPECT_NE(std::find(screen.begin(), screen.end(), c.last_message), screen.end());
    EXPECT_EQ(pair.B().Status, c.status);
    EXPECT_EQ(std::filesystem::exists(outside), c.outside_exists);
    if (c.outside_exists) {
      EXPECT_EQ(pair.B().Directory.ReadFile("outside/target.dat"), "theirs");
    }
    if (c.status == 0) {
      EXPECT_FALSE(std::filesystem::is_symlink(pair.B().Directory.Path() / "LINK.DAT"));
      EXPECT_EQ(pair.B().Directory.ReadFile("LINK.DAT"), data);
    }
  }
}

TEST(ReceivingSide, SingleReceiveWithoutANameCreatesNothing) {
  ProgramPair pair;
  pair.Run("/R /C /B2400", std::nullopt);
  EXPECT_EQ(pair.A().ScreenAfterBanner(),
            (Lines{"", "Kelvor Receive Session Beginning.", "Carrier Detect Off.",
                   "Communications Port: 1", "Baud Rate: 2400", "Filename: ", "",
                   "Unable to Create File.", "", test::kAbortedLine, "Exit Code: 1", ""}));
  EXPECT_EQ(pair.A().Status, 1);
  EXPECT_EQ(pair.A().Files(), Lines{});
}

TEST(ReceivingSide, FileThatCannotBeCreatedEndsTheBatch) {
  ProgramPair pair;
  pair.A().Directory.MakeDirectory("FOO.TXT");
  pair.RunAgainstPeer("/R /M /B2400",
                      [](sim::PeerPort& peer) { AnnounceThenEnd(peer, "FOO.TXT,s"); });
  const std::string start = pair.A().DosStartDirectory();
  Lines expected = BatchReport();
  test::Append(expected, {"", "Filename: " + start + "\\FOO.TXT", "Unable to Create File.", "",
                          test::kAbortedLine, "Exit Code: 1", ""});
  EXPECT_EQ(pair.A().ScreenAfterBanner(), expected);
  EXPECT_EQ(pair.A().Status, 1);
}

// A caller must not store the files that steer the next run (its arguments, its control file, its
// log, the DSZLOG file a bulletin board reads): each is refused as a name DOS cannot create, with
// "/V" or without, whether it is there already or not, in any letter case.
TEST(ReceivingSide, TheProgramsOwnFilesAreNeverReceived) {
  const struct {
    const char* announced;
    const char* on_disk;  // the program's file as it lies in the start directory
    bool exists;
  } cases[] = {
      {"KELVOR.DAT,p", "KELVOR.DAT", false}, {"kelvor.dat,s", "kelvor.dat", true},
      {"Kelvor.Ctl,s", "KELVOR.CTL", true},  {"KELVOR.LOG,s", "KELVOR.LOG", false},
      {"..\\kelvor.log,p", "Kelvor.Log", true}, {"DSZ.LOG,s", "dsz.log", true},
      {"dsz.log,s", "DSZ.LOG", false},
  };
  for (const char* options : {"/R /M /B2400", "/R /M /V /B2400"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(options) + " " + c.announced);
      ProgramPair pair;
      pair.A().StartIn = "up";
      std::filesystem::create_directories(pair.A().StartPath());
      pair.A().Environment.DszLog = (pair.A().StartPath() / "dsz.log").string();
      // What the owner put there; as the argument file, the same arguments as the command line.
      std::string kept = options;
      std::replace(kept.begin(), kept.end(), ' ', '\n');
      if (c.exists) pair.A().Directory.WriteFile(std::string("up/") + c.on_disk, kept);
      pair.RunAgainstPeer(options, [&](sim::PeerPort& peer) { AnnounceThenEnd(peer, c.announced); });

      const Lines screen = pair.A().ScreenAfterBanner();
      EXPECT_NE(std::find(screen.begin(), screen.end(), "Unable to Create File."), screen.end());
      EXPECT_EQ(pair.A().Status, 1);
      EXPECT_EQ(pair.A().Files(), c.exists ? Lines{std::string("up/") + c.on_disk} : Lines{});
      if (c.exists) {
        EXPECT_EQ(pair.A().Directory.ReadFile(std::string("up/") + c.on_disk), kept);
      }
      EXPECT_NE(AllReasons(pair.A()).find("this program's own files"), std::string::npos)
          << AllReasons(pair.A());
    }
  }
}

// Whether every line of a console and every reason is UTF-8 without a control character.
bool ShowsOnlyPrintableText(const test::ProgramSide& side) {
  std::string shown = side.Console.Text();
  for (const std::string& reason : side.Console.Reasons()) shown += reason + "\n";
  // The console's own line ends become blanks: no line's end may join the next into a letter.
  std::replace_if(shown.begin(), shown.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return IsPrintableText(shown);
}

// A name from the line reaches the screen and the reasons with its control characters escaped,
// and no file is made under it: C0 controls, DEL, the C1 controls of UTF-8 that a terminal reads
// as the start of a sequence, and a direction override that makes a name read backwards.
TEST(ReceivingSide, NamesWithControlCharactersAreShownEscapedAndRefused) {
  const struct {
    std::string announced;
    std::string shown;
  } cases[] = {
      {"\x1b]0;x\x07.TXT,s", "\\x1B]0;X\\x07.TXT"},
      {"\x1b[2J.TXT,s", "\\x1B[2J.TXT"},
      {"\xc2\x9b" "31m.TXT,p", "\\xC2\\x9B31M.TXT"},
      {"A\x7f.TXT,p", "A\\x7F.TXT"},
      {"\xc2\x85NEL.TXT,p", "\\xC2\\x85NEL.TXT"},
      {"\xe2\x80\xae" "TXT.EXE,p", "\\xE2\\x80\\xAETXT.EXE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    ProgramPair pair;
    pair.RunAgainstPeer("/R /M /B2400",
                        [&](sim::PeerPort& peer) { AnnounceThenEnd(peer, c.announced); });
    const std::string start = pair.A().DosStartDirectory();
    Lines expected = BatchReport();
    test::Append(expected, {"", "Filename: " + start + "\\" + c.shown, "Unable to Create File.",
                            "", test::kAbortedLine, "Exit Code: 1", ""});
    EXPECT_EQ(pair.A().ScreenAfterBanner(), expected);
    EXPECT_EQ(pair.A().Files(), Lines{});
    EXPECT_TRUE(ShowsOnlyPrintableText(pair.A()));
    EXPECT_NE(AllReasons(pair.A()).find(c.shown), std::string::npos) << AllReasons(pair.A());
  }
}

// Records each name the receiving side asks the DOS services to create.
class CreationRecorder : public ForwardingDos {
 public:
  CreationRecorder(Dos& inner, std::vector<std::string>& created)
      : ForwardingDos(inner), created_(created) {}
  std::unique_ptr<DosFile> CreateForWriting(std::string_view name) override {
    created_.emplace_back(name);
    return ForwardingDos::CreateForWriting(name);
  }

 private:
  std::vector<std::string>& created_;
};

// The bytes 80h to FFh of code page 437 in UTF-8, as the installed iconv reads them (the capture
// of code_page_437_test.cpp), a letter each.
std::vector<std::string> Cp437LettersByIconv() {
  const std::string all =
      "Çüéâäàåç" "êëèïîìÄÅ" "ÉæÆôöòûù" "ÿÖÜ¢£¥₧ƒ" "áíóúñÑªº" "¿⌐¬½¼¡«»" "░▒▓│┤╡╢╖" "╕╣║╗╝╜╛┐"
      "└┴┬├─┼╞╟" "╚╔╩╦╠═╬╧" "╨╤╥╙╘╒╓╫" "╪┘┌█▄▌▐▀" "αßΓπΣσµτ" "ΦΘΩδ∞φε∩" "≡±≥≤⌠⌡÷≈" "°∙·√ⁿ²■\u00A0";
  std::vector<std::string> letters;
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t length = Utf8SequenceLength(std::string_view(all).substr(at));
    letters.push_back(all.substr(at, length));
    at += length;
  }
  return letters;
}

// The sweep of announced names: every byte value at the first, a middle, an extension's and the
// last position of a name, with and without --keep-names. Such a name is a DOS name when the byte
// is 80h or above (a lone byte there is no UTF-8), and ASCII otherwise. It is refused exactly when
// the byte is a control (below 20h, DEL); otherwise it is created under its UTF-8 spelling, the
// byte a code page 437 letter. Whatever the byte, everything shown is UTF-8 without a control.
TEST(ReceivingSide, EveryByteAtEveryPlaceOfANameIsJudgedInItsOwnEncoding) {
  const std::vector<std::string> letters = Cp437LettersByIconv();
  ASSERT_EQ(letters.size(), 128u);
  const struct {
    const char* before;
    const char* after;
  } places[] = {{"", "BCD.TXT"}, {"AB", "CD.TXT"}, {"ABCD.T", "T"}, {"ABCD.TX", ""}};
  for (const bool keep_names : {false, true}) {
    for (const auto& place : places) {
      for (int code = 0; code < 256; ++code) {
        const char byte = static_cast<char>(code);
        // The header's own end, and the separators and the dot, which change what the name is;
        // EOT first ends the batch, a tab first is the header's.
        if (std::string_view("\r\\/:.").find(byte) != std::string_view::npos) continue;
        const bool first = place.before[0] == '\0';
        if (first && (code == 4 || code == 9)) continue;
        SCOPED_TRACE(std::string(keep_names ? "--keep-names " : "") + place.before + "[" +
                     std::to_string(code) + "]" + place.after);
        ProgramPair pair;
        pair.A().StartIn = "Загрузки ß";
        pair.A().Environment.KeepNames = keep_names;
        std::vector<std::string> created;
        pair.A().WrapDos = [&created](Dos& services) {
          return std::make_unique<CreationRecorder>(services, created);
        };
        const std::string name = place.before + std::string(1, byte) + place.after;
        pair.RunAgainstPeer("/R /M /B2400",
                            [&](sim::PeerPort& peer) { AnnounceThenEnd(peer, name + ",s"); });

        const bool control = code < 0x20 || code == 0x7F;
        std::string letter = code >= 0x80 ? letters[static_cast<std::size_t>(code - 0x80)]
                                           : std::string(1, byte);
        if (!keep_names && code >= 'a' && code <= 'z') letter = std::string(1, byte - 'a' + 'A');
        // A blank in the base becomes "_" in the 8.3 form.
        if (!keep_names && code == ' ' && std::string_view(place.before).find('.') == std::string_view::npos) {
          letter = "_";
        }
        const std::string stored = pair.A().DosStartDirectory() + "\\" + place.before + letter +
                                   place.after;
        EXPECT_EQ(created, control ? Lines{} : Lines{stored});
        EXPECT_EQ(pair.A().Status, control ? 1 : 0);
        EXPECT_TRUE(IsValidUtf8(stored));
        EXPECT_TRUE(ShowsOnlyPrintableText(pair.A())) << AllReasons(pair.A());
        if (control && code != 0) {
          EXPECT_NE(AllReasons(pair.A()).find("a name holds no control characters"),
                    std::string::npos)
              << AllReasons(pair.A());
        }
      }
    }
  }
}

// Two long names that shape to one 8.3 name: the second never replaces what this run received
// under it, "/V" or not; "/V" still replaces a file that was there before the run.
TEST(ReceivingSide, ARunNeverReplacesAFileItReceivedItself) {
  for (const char* options : {"/R /M /B9600", "/R /M /V /B9600"}) {
    SCOPED_TRACE(options);
    ProgramPair pair;
    const std::string first = test::TestData(700, 5);
    const std::string second = test::TestData(300, 6);
    pair.A().Directory.WriteFile("report.html", first);
    pair.A().Directory.WriteFile("report.htm", second);
    pair.A().Directory.WriteFile("notes.txt", "notes");
    pair.B().Directory.WriteFile("NOTES.TXT", "there before");
    pair.Run("/S /M /B9600 report.html report.htm notes.txt", options);

    EXPECT_EQ(pair.B().Directory.ReadFile("REPORT.HTM"), first);
    EXPECT_NE(AllReasons(pair.B()).find("REPORT.HTM was received earlier in this run"),
              std::string::npos)
        << AllReasons(pair.B());
    const Lines screen = pair.B().ScreenAfterBanner();
    EXPECT_EQ(std::count(screen.begin(), screen.end(), "File Already Exists -- Overwriting"), 0);
  }
}

// A receive that gets nothing leaves nothing, so that trying again just works.
TEST(ReceivingSide, ASingleReceiveThatGetsNothingLeavesNoFile) {
  ProgramPair pair;
  pair.Run("/R /C /B2400 GOT.TXT", std::nullopt);
  EXPECT_EQ(pair.A().Status, 1);
  EXPECT_EQ(pair.A().Files(), Lines{});
  EXPECT_NE(AllReasons(pair.A()).find("GOT.TXT is removed again"), std::string::npos);
}

// A disk that fills up in the middle of a file: the run ends at once with the error (status 2)
// and the reason on standard error; what arrived is kept and named, and "/V" keeps the old file.
class DiskFullAfter : public ForwardingDos {
 public:
  DiskFullAfter(Dos& inner, int32_t room) : ForwardingDos(inner), room_(room) {}
  std::unique_ptr<DosFile> CreateForWriting(std::string_view name) override {
    return Wrap(ForwardingDos::CreateForWriting(name));
  }
  std::unique_ptr<DosFile> CreateReplacement(std::string_view name) override {
    return Wrap(ForwardingDos::CreateReplacement(name));
  }

 private:
  class Filling : public DosFile {
   public:
    Filling(std::unique_ptr<DosFile> file, int32_t& room) : file_(std::move(file)), room_(room) {}
    int32_t Read(uint8_t* buffer, int32_t count) override { return file_->Read(buffer, count); }
    void Write(const uint8_t* buffer, int32_t count) override {
      const int32_t taken = std::min(count, room_);
      file_->Write(buffer, taken);
      room_ -= taken;
      if (taken < count) throw FileError("GOT.BIN: No space left on device");
    }
    int32_t Size() override { return file_->Size(); }
    void Close() override { file_->Close(); }
    void Commit() override { file_->Commit(); }

   private:
    std::unique_ptr<DosFile> file_;
    int32_t& room_;
  };
  std::unique_ptr<DosFile> Wrap(std::unique_ptr<DosFile> file) {
    if (!file) return file;
    return std::make_unique<Filling>(std::move(file), room_);
  }
  int32_t room_;
};

TEST(ReceivingSide, AFullDiskEndsTheRunWithItsReasonAndSaysWhatIsKept) {
  const std::string data = test::TestData(5000, 7);
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "replacing with /V" : "a new file");
    ProgramPair pair;
    pair.A().Directory.WriteFile("GOT.BIN", data);
    if (existed) pair.B().Directory.WriteFile("GOT.BIN", "the old file");
    pair.B().WrapDos = [](Dos& services) { return std::make_unique<DiskFullAfter>(services, 2000); };
    const std::filesystem::path dsz_log = pair.B().Directory.Path() / "dsz.log";
    pair.B().Environment.DszLog = dsz_log.string();
    pair.Run("/S /B9600 GOT.BIN", existed ? "/R /V /B9600 GOT.BIN" : "/R /B9600 GOT.BIN");

    EXPECT_EQ(pair.B().Status, 2);
    // A bulletin board still learns of the failed file.
    EXPECT_EQ(pair.B().Directory.ReadFile("dsz.log").rfind("E ", 0), 0u)
        << pair.B().Directory.ReadFile("dsz.log");
    // It counts what the file took, not what arrived on the line.
    EXPECT_EQ(pair.B().Directory.ReadFile("dsz.log").rfind("E   2000 ", 0), 0u)
        << pair.B().Directory.ReadFile("dsz.log");
    const std::string reasons = AllReasons(pair.B());
    EXPECT_NE(reasons.find("GOT.BIN: No space left on device"), std::string::npos) << reasons;
    if (existed) {
      EXPECT_EQ(pair.B().Directory.ReadFile("GOT.BIN"), "the old file");
      EXPECT_NE(reasons.find("GOT.BIN is kept as it was"), std::string::npos) << reasons;
    } else {
      EXPECT_EQ(pair.B().Directory.ReadFile("GOT.BIN"), data.substr(0, 2000));
      EXPECT_NE(reasons.find("the 2000 bytes received are kept in "), std::string::npos) << reasons;
    }
  }
}

// The program's own files are known by what they are: the DSZLOG file named through a link to
// the start directory, and a host file of the run's own (the trace), with /V or without, there
// already or not.
TEST(ReceivingSide, TheProgramsOwnFilesAreKnownHoweverTheyAreReached) {
  enum class Route { DszLogThroughALink, Trace };
  for (const Route route : {Route::DszLogThroughALink, Route::Trace}) {
    for (const bool exists : {false, true}) {
      for (const char* options : {"/R /M /B2400", "/R /M /V /B2400"}) {
        SCOPED_TRACE(std::string(route == Route::Trace ? "trace " : "DSZLOG ") + options +
                     (exists ? " (there)" : ""));
        ProgramPair pair;
        pair.A().StartIn = "up node";
        std::filesystem::create_directories(pair.A().StartPath());
        std::filesystem::create_directory_symlink(pair.A().StartPath(),
                                                  pair.A().Directory.Path() / "linked");
        const std::string own = route == Route::Trace ? "trace.txt" : "DSZ.LOG";
        if (exists) pair.A().Directory.WriteFile("up node/" + own, "the run's own\n");
        const std::string reached = (pair.A().Directory.Path() / "linked" / own).string();
        if (route == Route::Trace) {
          pair.A().Environment.OwnHostFiles = {reached};
        } else {
          pair.A().Environment.DszLog = reached;
        }
        pair.RunAgainstPeer(options, [&](sim::PeerPort& peer) {
          AnnounceThenEnd(peer, route == Route::Trace ? "TRACE.TXT,s" : "dsz.log,s");
        });
        EXPECT_NE(AllReasons(pair.A()).find("this program's own files"), std::string::npos)
            << AllReasons(pair.A());
        EXPECT_EQ(pair.A().Status, 1);
        if (exists) {
          EXPECT_EQ(pair.A().Directory.ReadFile("up node/" + own), "the run's own\n");
        }
      }
    }
  }
}

// Between two Linux machines, both ends with --keep-names: the names arrive as they are on the
// sender's disk, and are still kept from leaving the start directory or being one of the
// program's own files. Only one end keeping names: the sender's capitals, whole.
TEST(ReceivingSide, KeptNamesArriveAsSent) {
  ProgramPair pair;
  const std::string page = test::TestData(900, 8);
  const std::string archive = test::TestData(400, 9);
  pair.A().Directory.WriteFile("index.html", page);
  pair.A().Directory.WriteFile("archive.tar.gz", archive);
  pair.A().Environment.KeepNames = true;
  pair.B().Environment.KeepNames = true;
  pair.Run("/S /M /B9600 index.html archive.tar.gz", "/R /M /B9600");

  EXPECT_EQ(pair.A().Status, 0);
  EXPECT_EQ(pair.B().Status, 0);
  EXPECT_EQ(pair.B().Files(), (Lines{"archive.tar.gz", "index.html"}));
  EXPECT_EQ(pair.B().Directory.ReadFile("index.html"), page);
  EXPECT_EQ(pair.B().Directory.ReadFile("archive.tar.gz"), archive);
}

TEST(ReceivingSide, KeptNamesFromADosSenderStayInCapitalsButWhole) {
  ProgramPair pair;
  pair.A().Directory.WriteFile("index.html", "page");
  pair.B().Environment.KeepNames = true;
  pair.Run("/S /M /B9600 index.html", "/R /M /B9600");
  EXPECT_EQ(pair.B().Status, 0);
  EXPECT_EQ(pair.B().Files(), Lines{"INDEX.HTML"});
}

TEST(ReceivingSide, KeptNamesMeetTheSameRefusals) {
  for (const char* raw : {"kelvor.dat,p", "Kelvor.Log,s", "a\x1b[2J.txt,s"}) {
    SCOPED_TRACE(raw);
    ProgramPair pair;
    pair.A().Environment.KeepNames = true;
    pair.RunAgainstPeer("/R /M /B2400", [&](sim::PeerPort& peer) { AnnounceThenEnd(peer, raw); });
    EXPECT_EQ(pair.A().Files(), Lines{});
    EXPECT_EQ(pair.A().Status, 1);
    const Lines screen = pair.A().ScreenAfterBanner();
    EXPECT_NE(std::find(screen.begin(), screen.end(), "Unable to Create File."), screen.end());
  }
}

}  // namespace
}  // namespace kelvor
