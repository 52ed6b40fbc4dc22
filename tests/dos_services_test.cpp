#include "machine/dos/dos_services.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_error.h"
#include "support/captured_console.h"
#include "support/temporary_directory.h"

namespace kelvor {
namespace {

namespace fs = std::filesystem;
using test::CapturedConsole;
using test::TemporaryDirectory;

// The DOS form of a host directory as CurrentDirectory gives it: "C:" and the path in capitals.
std::string DosForm(const fs::path& host) {
  std::string name = "C:";
  for (const fs::path& part : host.relative_path()) {
    name += '\\';
    for (char c : part.string()) name += static_cast<char>(std::toupper(c));
  }
  return name;
}

class DosServicesTest : public ::testing::Test {
 protected:
  DosServicesTest() : dos_(console_, {"/S", "A.TXT"}, directory_.Path(), {}) {}

  // The host path a name resolves to, relative to the temporary directory ("." for the directory
  // itself, "<none>" when the name names no file).
  std::string Resolved(std::string_view name) {
    std::optional<fs::path> path = dos_.HostPath(name);
    if (!path) return "<none>";
    return path->lexically_normal().lexically_relative(directory_.Path()).string();
  }

  // Every entry of the temporary directory, hidden ones included, sorted.
  std::vector<std::string> Listing() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory_.Path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string ReadAll(DosFile& file) {
    std::string content;
    uint8_t buffer[7];  // small on purpose: reads that end inside the file and at its end
    while (int32_t got = file.Read(buffer, sizeof buffer)) {
      content.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
    }
    return content;
  }

  void Write(DosFile& file, std::string_view text) {
    file.Write(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
  }

  TemporaryDirectory directory_;
  CapturedConsole console_;
  DosServices dos_;
};

TEST(DosCurrentDirectoryTest, DosFormOfTheHostDirectory) {
  struct Case {
    std::string host;
    std::string dos;
  };
  const Case cases[] = {
      {"/", "C:\\"},
      {"/tmp/a", "C:\\TMP\\A"},
      {"/tmp/a/", "C:\\TMP\\A"},
      {"/home/User/dl.d", "C:\\HOME\\USER\\DL.D"},
      {"/tmp/./x/../y", "C:\\TMP\\Y"},
  };
  for (const Case& c : cases) {
    CapturedConsole console;
    DosServices dos(console, {}, c.host, {});
    EXPECT_EQ(dos.CurrentDirectory(), c.dos) << "host " << c.host;
  }
}

TEST_F(DosServicesTest, ArgumentsConsoleAndKeyWait) {
  EXPECT_EQ(dos_.Arguments(), (std::vector<std::string>{"/S", "A.TXT"}));
  EXPECT_EQ(&dos_.GetConsole(), &console_);
  dos_.WaitForKey();  // no key wait given: nothing to wait for
  std::string keys;
  DosServices waiting(console_, {}, directory_.Path(), [&keys] { keys += "k"; });
  waiting.WaitForKey();
  EXPECT_EQ(keys, "k");
}

TEST_F(DosServicesTest, NameResolution) {
  directory_.WriteFile("readme.txt", "lower");
  directory_.WriteFile("README.TXT", "upper");
  directory_.WriteFile("Mixed.Doc", "mixed");
  directory_.WriteFile("Files/Sub/data.BIN", "data");
  const std::string here = DosForm(directory_.Path());
  struct Case {
    std::string name;
    std::string resolved;
  };
  const Case cases[] = {
      {"README.TXT", "README.TXT"},  // the exact name wins
      {"readme.txt", "readme.txt"},
      {"ReadMe.Txt", "README.TXT"},  // no exact match: the first in byte order
      {"MIXED.DOC", "Mixed.Doc"},
      {"mixed.doc", "Mixed.Doc"},
      {"FILES\\SUB\\DATA.BIN", "Files/Sub/data.BIN"},
      {"files/sub/data.bin", "Files/Sub/data.BIN"},
      {"Files/SUB\\Data.Bin", "Files/Sub/data.BIN"},
      {"FILES\\\\SUB\\DATA.BIN", "Files/Sub/data.BIN"},  // doubled separators
      {"C:FILES\\SUB\\DATA.BIN", "Files/Sub/data.BIN"},  // a drive with a relative name
      {"c:mixed.doc", "Mixed.Doc"},
      {".\\FILES\\..\\FILES\\SUB\\DATA.BIN", "Files/Sub/data.BIN"},
      {here + "\\FILES\\SUB\\DATA.BIN", "Files/Sub/data.BIN"},  // absolute, inside here
      {here + "\\MIXED.DOC", "Mixed.Doc"},
      {"D" + here.substr(1) + "\\MIXED.DOC", "Mixed.Doc"},  // every drive is the host's root
      {here.substr(2) + "\\MIXED.DOC", "Mixed.Doc"},        // absolute without a drive
      {"FILES\\NEW.TXT", "Files/NEW.TXT"},  // a file yet to be made keeps its given name
      {"NEW\\X.TXT", "NEW/X.TXT"},
      {"", "."},  // the directory itself
      {"C:", "."},
      {here, "."},
      {std::string("BAD\0NAME", 8), "<none>"},
      {"README\n", "<none>"},  // no control characters in a DOS name
      {"A\rB.TXT", "<none>"},
      {"FILES\\\x1b.TXT", "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Resolved(c.name), c.resolved) << "name " << c.name;
}

TEST(DosNameTest, AbsoluteNamesOutsideTheCurrentDirectoryStartAtTheHostRoot) {
  TemporaryDirectory directory;
  directory.WriteFile("Top.Txt", "top");
  fs::path below = directory.MakeDirectory("below");
  CapturedConsole console;
  DosServices dos(console, {}, below, {});
  const std::string top = DosForm(directory.Path()) + "\\TOP.TXT";
  std::string forward = top.substr(2);
  std::replace(forward.begin(), forward.end(), '\\', '/');
  for (const std::string& name : {top, "E" + top.substr(1), top.substr(2), forward}) {
    EXPECT_EQ(dos.HostPath(name), directory.Path() / "Top.Txt") << "name " << name;
  }
  EXPECT_EQ(dos.HostPath("..\\TOP.TXT")->lexically_normal(), directory.Path() / "Top.Txt");
}

// The current directory's DOS form leads back to it even when the host holds names that differ
// from its own only in case, or its own name holds a backslash.
TEST(DosNameTest, CurrentDirectoryLeadsBackToItself) {
  struct Case {
    std::string here;
    std::vector<std::string> others;
    std::string dos_tail;
  };
  const Case cases[] = {
      {"dL", {"DL", "dl"}, "\\DL"},
      {"odd\\name", {"ODD", "odd", "ODD/NAME"}, "\\ODD\\NAME"},
  };
  for (const Case& c : cases) {
    TemporaryDirectory directory;
    for (const std::string& other : c.others) directory.MakeDirectory(other);
    fs::path here = directory.MakeDirectory(c.here);
    CapturedConsole console;
    DosServices dos(console, {}, here, {});
    std::string start = dos.CurrentDirectory();
    EXPECT_EQ(start, DosForm(directory.Path()) + c.dos_tail) << c.here;
    EXPECT_EQ(dos.HostPath(start + "\\FOO.TXT"), here / "FOO.TXT") << c.here;
    auto file = dos.CreateForWriting(start + "\\FOO.TXT");
    ASSERT_NE(file, nullptr) << c.here;
    file->Close();
    EXPECT_TRUE(fs::exists(here / "FOO.TXT")) << c.here;
    for (const std::string& other : c.others) {
      EXPECT_FALSE(fs::exists(directory.Path() / other / "FOO.TXT")) << c.here << " " << other;
    }
  }
}

TEST_F(DosServicesTest, ReadTextFile) {
  directory_.WriteFile("kelvor.dat", "/S\r\n  A.TXT \x1a junk");
  directory_.MakeDirectory("KELVOR.CTL");
  EXPECT_EQ(dos_.ReadTextFile("KELVOR.DAT"), std::string("/S\r\n  A.TXT \x1a junk"));
  EXPECT_EQ(dos_.ReadTextFile("MISSING.DAT"), std::nullopt);
  EXPECT_EQ(dos_.ReadTextFile("NODIR\\MISSING.DAT"), std::nullopt);
  EXPECT_EQ(dos_.ReadTextFile("KELVOR.DAT\\X"), std::nullopt);  // a file is no directory
  // There, but it does not open as a file: as good as missing.
  EXPECT_EQ(dos_.ReadTextFile("KELVOR.CTL"), std::nullopt);
}

TEST_F(DosServicesTest, TextFiles) {
  directory_.WriteFile("kelvor.log", "old run\r\n");
  dos_.CreateTextFile("KELVOR.LOG");
  EXPECT_EQ(directory_.ReadFile("kelvor.log"), "");
  dos_.AppendTextLine("KELVOR.LOG", "Sent README.TXT,s 1234");
  dos_.AppendTextLine("Kelvor.Log", "Got C:\\DL\\FOO.TXT 10240");
  EXPECT_EQ(directory_.ReadFile("kelvor.log"),
            "Sent README.TXT,s 1234\r\nGot C:\\DL\\FOO.TXT 10240\r\n");
  EXPECT_FALSE(directory_.Exists("KELVOR.LOG"));  // the existing file was used, not a twin

  dos_.CreateTextFile("NEW.LOG");
  EXPECT_EQ(directory_.ReadFile("NEW.LOG"), "");
  EXPECT_THROW(dos_.AppendTextLine("MISSING.LOG", "x"), FileError);
  EXPECT_FALSE(directory_.Exists("MISSING.LOG"));
  EXPECT_THROW(dos_.CreateTextFile("NODIR\\X.LOG"), FileError);
  directory_.MakeDirectory("ADIR");
  EXPECT_THROW(dos_.CreateTextFile("ADIR"), FileError);
  EXPECT_THROW(dos_.AppendTextLine("ADIR", "x"), FileError);
}

TEST_F(DosServicesTest, DataFilesForReading) {
  const std::string content = "0123456789abcdefghij\x1a\r\n\0end";
  directory_.WriteFile("Data.Bin", content);
  directory_.WriteFile("empty", "");
  directory_.MakeDirectory("ADIR");
  auto file = dos_.OpenForReading("DATA.BIN");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Size(), static_cast<int32_t>(content.size()));
  EXPECT_EQ(ReadAll(*file), content);
  EXPECT_EQ(file->Read(nullptr, 0), 0);
  file->Close();
  EXPECT_THROW(file->Read(nullptr, 0), FileError);  // closed

  auto empty = dos_.OpenForReading("EMPTY");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->Size(), 0);
  EXPECT_EQ(ReadAll(*empty), "");

  for (const char* name : {"MISSING.BIN", "ADIR", "", "NODIR\\DATA.BIN"}) {
    EXPECT_EQ(dos_.OpenForReading(name), nullptr) << "name " << name;
  }
  // The file stays readable by others while open: nothing here locks or moves it.
  EXPECT_EQ(directory_.ReadFile("Data.Bin"), content);
}

TEST_F(DosServicesTest, DataFilesForWriting) {
  auto fresh = dos_.CreateForWriting("FRESH.BIN");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->Size(), 0);
  Write(*fresh, "new");
  Write(*fresh, std::string("\0\xff", 2));
  EXPECT_EQ(fresh->Size(), 5);
  fresh->Close();
  EXPECT_EQ(directory_.ReadFile("FRESH.BIN"), std::string("new\0\xff", 5));

  directory_.MakeDirectory("ADIR");
  for (const char* name : {"ADIR", "", "NODIR\\X.BIN"}) {
    EXPECT_EQ(dos_.CreateForWriting(name), nullptr) << "name " << name;
  }
}

// Whatever is already under the name is left alone: an existing file is not truncated, and a
// link (a shared upload directory's trap) carries nothing to where it points.
TEST_F(DosServicesTest, CreationNeverWritesThroughWhatIsThere) {
  const fs::path outside = directory_.WriteFile("elsewhere/secret.txt", "keep me");
  directory_.WriteFile("old.txt", "old content");
  fs::create_symlink(outside, directory_.Path() / "LINK.TXT");
  fs::create_symlink(directory_.Path() / "elsewhere" / "new.txt", directory_.Path() / "DANGLE.TXT");
  for (const char* name : {"OLD.TXT", "LINK.TXT", "DANGLE.TXT"}) {
    EXPECT_EQ(dos_.CreateForWriting(name), nullptr) << name;
  }
  EXPECT_EQ(directory_.ReadFile("old.txt"), "old content");
  EXPECT_EQ(directory_.ReadFile("elsewhere/secret.txt"), "keep me");
  EXPECT_FALSE(directory_.Exists("elsewhere/new.txt"));
}

TEST_F(DosServicesTest, AShortWriteIsAFileError) {
  // A file-size limit of two bytes: the first write takes two of four bytes, the next fails, as
  // on a disk that fills up.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  auto file = dos_.CreateForWriting("FULL.BIN");
  ASSERT_NE(file, nullptr);
  rlimit tiny = saved;
  tiny.rlim_cur = 2;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  EXPECT_THROW(Write(*file, "data"), FileError);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
}

// "/V": the new file replaces the old one only when kept, with the old one's permissions, and
// until then nothing but the old file is to be seen in the directory.
TEST_F(DosServicesTest, ReplacementTakesThePlaceOfTheOldFileOnlyWhenKept) {
  const fs::path old = directory_.WriteFile("report.txt", "old");
  fs::permissions(old, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const std::vector<std::string> before = Listing();

  auto discarded = dos_.CreateReplacement("REPORT.TXT");
  ASSERT_NE(discarded, nullptr);
  Write(*discarded, "half");
  EXPECT_EQ(Listing(), before);
  discarded->Close();
  EXPECT_EQ(directory_.ReadFile("report.txt"), "old");
  EXPECT_EQ(Listing(), before);

  // Two receivers replacing the same file at once each write their own data.
  auto first = dos_.CreateReplacement("REPORT.TXT");
  auto second = dos_.CreateReplacement("report.txt");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  Write(*first, "first");
  Write(*second, "second!");
  EXPECT_EQ(Listing(), before);
  first->Commit();
  EXPECT_EQ(directory_.ReadFile("report.txt"), "first");
  second->Commit();
  EXPECT_EQ(directory_.ReadFile("report.txt"), "second!");
  EXPECT_EQ(Listing(), before);
  EXPECT_EQ(fs::status(old).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// Through the fault point of short writes, where each write reaches the host only in part, a new
// file and a replacement both come out whole, whatever part each write takes.
TEST_F(DosServicesTest, ShortWritesLeaveEveryFileWhole) {
  std::string data;
  for (int i = 0; i < 700; ++i) data += static_cast<char>(i * 7 % 256);
  directory_.WriteFile("OLD.BIN", "old");
  for (const std::size_t most : {std::size_t{1}, std::size_t{3}, std::size_t{64}, std::size_t{699}}) {
    dos_.CutWritesShort(most);
    fs::remove(directory_.Path() / "NEW.BIN");
    auto fresh = dos_.CreateForWriting("NEW.BIN");
    auto replacement = dos_.CreateReplacement("OLD.BIN");
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(replacement, nullptr);
    // One write of the whole, then small ones.
    Write(*fresh, data);
    Write(*replacement, data.substr(0, 5));
    Write(*replacement, data.substr(5));
    fresh->Commit();
    replacement->Commit();
    EXPECT_EQ(directory_.ReadFile("NEW.BIN"), data) << most;
    EXPECT_EQ(directory_.ReadFile("OLD.BIN"), data) << most;
  }
}

// The fault point of a full disk: the data files share the room left, the write that crosses it
// is cut short and the next fails with ENOSPC, a new file and a replacement alike; what was
// written before stays.
TEST_F(DosServicesTest, AFullDiskFailsTheWriteThatFindsNoRoom) {
  directory_.WriteFile("OLD.BIN", "old");
  for (const int64_t room : {int64_t{0}, int64_t{1}, int64_t{5}, int64_t{9}}) {
    DosServices dos(console_, {}, directory_.Path(), {});
    dos.FillDiskAfter(room);
    fs::remove(directory_.Path() / "NEW.BIN");
    auto fresh = dos.CreateForWriting("NEW.BIN");
    auto replacement = dos.CreateReplacement("OLD.BIN");
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(replacement, nullptr);
    const auto fails = [](DosFile& file, const std::string& data) {
      try {
        file.Write(reinterpret_cast<const uint8_t*>(data.data()),
                   static_cast<int32_t>(data.size()));
      } catch (const FileError& error) {
        return std::string(error.what());
      }
      return std::string();
    };
    const std::string first = fails(*fresh, "abcdef");
    EXPECT_EQ(first.empty(), room >= 6) << room;
    if (!first.empty()) {
      EXPECT_NE(first.find(std::strerror(ENOSPC)), std::string::npos) << first;
    }
    EXPECT_EQ(fresh->Size(), std::min<int64_t>(room, 6)) << room;
    const std::string second = fails(*replacement, "ghij");
    EXPECT_EQ(second.empty(), room >= 10) << room;
    EXPECT_EQ(replacement->Size(), std::clamp<int64_t>(room - 6, 0, 4)) << room;
    EXPECT_EQ(dos.FaultMet(), room < 10) << room;
    replacement->Close();
    EXPECT_EQ(directory_.ReadFile("OLD.BIN"), "old");
  }
}

// The fault point of a failed create: nothing is made, and the failure says the error, for a
// new file and a replacement alike.
TEST_F(DosServicesTest, AFailedCreateMakesNothingAndSaysWhy) {
  directory_.WriteFile("OLD.BIN", "old");
  const std::vector<std::string> before = Listing();
  for (const int error : {ENOSPC, EACCES, EROFS}) {
    DosServices dos(console_, {}, directory_.Path(), {});
    dos.FailCreates(error);
    EXPECT_FALSE(dos.FaultMet());
    EXPECT_EQ(dos.CreateForWriting("NEW.BIN"), nullptr);
    EXPECT_EQ(dos.LastFailure(), std::strerror(error));
    EXPECT_EQ(dos.CreateReplacement("OLD.BIN"), nullptr);
    EXPECT_EQ(dos.LastFailure(), std::strerror(error));
    EXPECT_TRUE(dos.FaultMet());
    EXPECT_EQ(Listing(), before);
  }
}

TEST_F(DosServicesTest, ReplacementIsRefusedWhereThisUserMayNotReplace) {
  directory_.MakeDirectory("ADIR");
  EXPECT_EQ(dos_.CreateReplacement("ADIR"), nullptr);
  EXPECT_EQ(dos_.CreateReplacement("MISSING.TXT"), nullptr);
  if (::geteuid() != 0) {  // root may write anything
    const fs::path locked = directory_.WriteFile("locked.txt", "locked");
    fs::permissions(locked, fs::perms::owner_read);
    EXPECT_EQ(dos_.CreateReplacement("LOCKED.TXT"), nullptr);
    EXPECT_EQ(directory_.ReadFile("locked.txt"), "locked");
  }
}

// Whatever a name holds that is no regular file (a FIFO that would hold an open for ever, a
// link that would carry a write elsewhere), no open waits on it and nothing is written through
// it: the program's own files, the DSZLOG file and the data files alike. Each call below would
// hang on a FIFO, or write through the link, if it were opened as a plain file is.
TEST_F(DosServicesTest, NothingButARegularFileIsOpenedOrWritten) {
  const fs::path outside = directory_.WriteFile("outside/target.txt", "theirs");
  for (const char* name : {"fifo.dat", "link.dat"}) {
    SCOPED_TRACE(name);
    const fs::path path = directory_.Path() / name;
    if (name[0] == 'f') {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else {
      fs::create_symlink(outside, path);
    }
    const std::string dos_name = name[0] == 'f' ? "FIFO.DAT" : "LINK.DAT";
    EXPECT_EQ(dos_.ReadTextFile(dos_name), std::nullopt);
    ASSERT_FALSE(console_.Reasons().empty());
    EXPECT_NE(console_.Reasons().back().find("is not read"), std::string::npos);
    EXPECT_THROW(dos_.CreateTextFile(dos_name), FileError);
    EXPECT_THROW(dos_.AppendTextLine(dos_name, "Got X 1"), FileError);
    EXPECT_THROW(dos_.AppendToHostFile(path.string(), "line\r\n"), FileError);
    EXPECT_EQ(dos_.CreateForWriting(dos_name), nullptr);
    if (name[0] == 'f') {
      EXPECT_EQ(dos_.OpenForReading(dos_name), nullptr);
      EXPECT_EQ(dos_.LastFailure(), "not a regular file");
      EXPECT_EQ(dos_.CreateReplacement(dos_name), nullptr);
    }
    EXPECT_EQ(directory_.ReadFile("outside/target.txt"), "theirs");
  }
}

// An argument or control file larger than any honest one is an error, not a load into memory.
TEST_F(DosServicesTest, AnOversizedTextFileIsNotRead) {
  const fs::path huge = directory_.WriteFile("KELVOR.DAT", "/S\r\n");
  fs::resize_file(huge, 1ull << 30);  // sparse: a gigabyte that takes no disk
  EXPECT_THROW(dos_.ReadTextFile("KELVOR.DAT"), FileError);
  directory_.WriteFile("KELVOR.CTL", std::string(1 << 20, 'x'));
  EXPECT_EQ(dos_.ReadTextFile("KELVOR.CTL")->size(), 1u << 20) << "the largest that is read";
}

// A replacement keeps the old file's permission bits and nothing more: never set-user-ID,
// set-group-ID or sticky, and never the bits of what a link under the name points at.
TEST_F(DosServicesTest, AReplacementNeverTakesSetIdBits) {
  const fs::path old = directory_.WriteFile("tool", "old");
  ASSERT_EQ(::chmod(old.c_str(), 06755), 0);
  auto replacement = dos_.CreateReplacement("TOOL");
  ASSERT_NE(replacement, nullptr);
  Write(*replacement, "upload");
  replacement->Commit();
  struct stat after {};
  ASSERT_EQ(::stat(old.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0755u);

  const fs::path program = directory_.WriteFile("outside/program", "x");
  ASSERT_EQ(::chmod(program.c_str(), 04755), 0);
  fs::create_symlink(program, directory_.Path() / "LINKED");
  auto through = dos_.CreateReplacement("LINKED");
  ASSERT_NE(through, nullptr);
  Write(*through, "upload");
  through->Commit();
  ASSERT_EQ(::lstat((directory_.Path() / "LINKED").c_str(), &after), 0);
  EXPECT_TRUE(S_ISREG(after.st_mode));
  EXPECT_EQ(after.st_mode & 07000, 0u);
  EXPECT_EQ(directory_.ReadFile("outside/program"), "x");
}

// The current directory is held from the start: renamed away and replaced by another directory
// (or a link to one) while the program runs, it is still where names lead.
TEST(DosHeldDirectoryTest, ADirectorySwappedAwayStillReceivesTheFiles) {
  TemporaryDirectory root;
  const fs::path start = root.Path() / "upload";
  fs::create_directories(start);
  fs::create_directories(root.Path() / "elsewhere");
  CapturedConsole console;
  DosServices dos(console, {}, start, {});
  fs::rename(start, root.Path() / "moved");
  fs::create_directory_symlink(root.Path() / "elsewhere", start);

  auto file = dos.CreateForWriting("LATER.TXT");
  ASSERT_NE(file, nullptr);
  file->Close();
  dos.AppendToHostFile((root.Path() / "moved" / "DSZ.LOG").string(), "x");
  EXPECT_TRUE(fs::exists(root.Path() / "moved" / "LATER.TXT"));
  EXPECT_FALSE(fs::exists(root.Path() / "elsewhere" / "LATER.TXT"));
  EXPECT_EQ(dos.FindFiles("*.TXT"), std::vector<std::string>{"LATER.TXT"});
  // Named where it went, for a DSZLOG line that a board reads: the held directory's name now.
  EXPECT_EQ(dos.FullPath("LATER.TXT"), (fs::canonical(root.Path() / "moved") / "LATER.TXT").string());
}

// Whether a DOS name and a host path stand for one file, however each is spelt or reached: the
// DSZLOG file named through a link to the directory, another letter case, a second name of the
// file (a hard link) and a descriptor's path; and a file not made yet, by its directory's
// identity and its name. A bind mount's other name is the same device and inode as a hard link's;
// mounting takes privileges a unit test does not have, so e2e own_files tries that one.
TEST(DosOwnFileTest, AFileIsKnownByWhatItIsNotHowItIsSpelt) {
  TemporaryDirectory root;
  const fs::path start = root.Path() / "node één";
  fs::create_directories(start);
  fs::create_directory_symlink(start, root.Path() / "linked");
  CapturedConsole console;
  DosServices dos(console, {}, start, {});
  const fs::path linked = root.Path() / "linked";
  struct Case {
    std::string name;
    fs::path host;
    bool exists;
    bool same;
  } cases[] = {
      {"DSZ.LOG", linked / "DSZ.LOG", false, true},
      {"dsz.log", linked / "DSZ.LOG", false, true},
      {"DSZ.LOG", linked / "DSZ.LOG", true, true},
      {"DSZ.LOG", start / "DSZ.LOG", true, true},
      {"DSZ.LOG", linked / "OTHER.LOG", false, false},
      {"DSZ.LOG", root.Path() / "DSZ.LOG", false, false},
      {"..\\DSZ.LOG", root.Path() / "DSZ.LOG", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " / " + c.host.string() + (c.exists ? " (exists)" : ""));
    if (c.exists) root.WriteFile(fs::relative(c.host, root.Path()).string(), "kept");
    EXPECT_EQ(dos.IsSameFile(c.name, c.host.string()), c.same);
    if (c.exists) fs::remove(c.host);
  }
  // A second name of the same file (a hard link), and a descriptor's path.
  const fs::path trace = root.WriteFile("node één/trace.txt", "t");
  ASSERT_EQ(::link(trace.c_str(), (root.Path() / "elsewhere.txt").c_str()), 0);
  EXPECT_TRUE(dos.IsSameFile("TRACE.TXT", (root.Path() / "elsewhere.txt").string()));
  const int fd = ::open(trace.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(dos.IsSameFile("Trace.Txt", "/proc/self/fd/" + std::to_string(fd)));
  EXPECT_FALSE(dos.IsSameFile("OTHER.TXT", "/proc/self/fd/" + std::to_string(fd)));
  ::close(fd);
}

// The existence test of a received name opens nothing: not a file a link points at (watched
// here for any open), not a device.
TEST_F(DosServicesTest, TheExistenceTestOpensNothing) {
  const fs::path target = directory_.WriteFile("outside/target.txt", "theirs");
  fs::create_symlink(target, directory_.Path() / "LINK.TXT");
  fs::create_symlink("/dev/null", directory_.Path() / "DEVICE.TXT");
  directory_.WriteFile("PLAIN.TXT", "x");
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, target.c_str(), IN_OPEN), 0);
  ASSERT_GE(::inotify_add_watch(watch, "/dev/null", IN_OPEN), 0);
  EXPECT_TRUE(dos_.Exists("LINK.TXT"));
  EXPECT_TRUE(dos_.Exists("plain.txt"));
  EXPECT_FALSE(dos_.Exists("DEVICE.TXT"));
  EXPECT_FALSE(dos_.Exists("NONE.TXT"));
  alignas(inotify_event) char events[4096];
  EXPECT_LT(::read(watch, events, sizeof events), 0) << "something was opened";
  ::close(watch);
}

// The activity log is emptied (/O) or appended to only when it has no other name: a hard link
// under KELVOR.LOG would make the run empty or write someone else's file, as a symbolic one would.
TEST_F(DosServicesTest, AnOwnFileWithASecondNameIsNotWritten) {
  const fs::path victim = directory_.WriteFile("victim.txt", "theirs");
  ASSERT_EQ(::link(victim.c_str(), (directory_.Path() / "KELVOR.LOG").c_str()), 0);
  EXPECT_THROW(dos_.CreateTextFile("KELVOR.LOG"), FileError);
  EXPECT_THROW(dos_.AppendTextLine("KELVOR.LOG", "Got X 1"), FileError);
  EXPECT_THROW(dos_.AppendToHostFile(victim.string(), "line\r\n"), FileError);
  EXPECT_EQ(directory_.ReadFile("victim.txt"), "theirs");
  try {
    dos_.CreateTextFile("KELVOR.LOG");
  } catch (const FileError& error) {
    EXPECT_NE(std::string(error.what()).find("another name too"), std::string::npos) << error.what();
  }
}

// A replacement made by root keeps the old file's owner and group: a file of nobody's stays
// nobody's (and loses only its set-ID bits).
TEST_F(DosServicesTest, AReplacementKeepsTheOwnerWherePermitted) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  const struct passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const fs::path old = directory_.WriteFile("tool", "old");
  ASSERT_EQ(::chown(old.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(::chmod(old.c_str(), 04750), 0);
  auto replacement = dos_.CreateReplacement("TOOL");
  ASSERT_NE(replacement, nullptr);
  Write(*replacement, "upload");
  replacement->Commit();
  struct stat after {};
  ASSERT_EQ(::stat(old.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, nobody->pw_uid);
  EXPECT_EQ(after.st_gid, nobody->pw_gid);
  EXPECT_EQ(after.st_mode & 07777, 0750u);
  EXPECT_EQ(directory_.ReadFile("tool"), "upload");
}

TEST(WildcardTest, Matching) {
  struct Case {
    std::string pattern;
    std::string name;
    bool matches;
  };
  const Case cases[] = {
      {"*.*", "README.TXT", true},
      {"*.*", "README", true},  // names without a dot included
      {"*.*", "archive.tar.gz", true},
      {"*", "README.TXT", true},
      {"*.TXT", "readme.txt", true},
      {"*.txt", "README.TXT", true},
      {"*.TXT", "NOTES.OLD.TXT", true},
      {"*.TXT", "README", false},
      {"*.TXT", "README.TXTX", false},
      {"README", "README", true},
      {"README", "README.TXT", false},
      {"README.*", "README", true},
      {"README.*", "README.DOC", true},
      {"*.", "README", true},
      {"*.", "README.TXT", false},
      {"A*", "ABC.TXT", true},
      {"A*", "BA.TXT", false},
      {"?.TXT", "A.TXT", true},
      {"?.TXT", "AB.TXT", false},
      {"A?.TXT", "A.TXT", true},  // '?' may match nothing before the dot
      {"A?.TXT", "AB.TXT", true},
      {"A?.TXT", "ABC.TXT", false},
      {"A??", "A", true},  // ... and at the end
      {"A?B", "AB", false},
      {"A?TXT", "A.TXT", false},  // '?' never matches the dot itself
      {"*.?", "A.C", true},
      {"*.?", "A", true},
      {"G*.E?E", "game.exe", true},
      {"*A*A*A*A*A*A*A*A*B", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardMatches(c.pattern, c.name), c.matches)
        << "pattern " << c.pattern << ", name " << c.name;
  }
}

TEST_F(DosServicesTest, FindFiles) {
  for (const char* name :
       {"README", "readme.txt", "GAME.EXE", "notes.seq", "A.TXT", "AB.TXT", "ABC.TXT",
        "archive.tar.gz", ".profile", "Files/x.txt", "Files/Y.TXT", "Files/Deeper/z.txt"}) {
    directory_.WriteFile(name, "x");
  }
  directory_.MakeDirectory("SUBDIR.TXT");  // a directory is not a normal file
  fs::create_symlink("GAME.EXE", directory_.Path() / "LINK.EXE");
  fs::create_symlink("SUBDIR.TXT", directory_.Path() / "DIRLINK.TXT");
  ASSERT_EQ(::mkfifo((directory_.Path() / "PIPE.TXT").c_str(), 0600), 0);
  const std::string here = DosForm(directory_.Path());
  struct Case {
    std::string pattern;
    std::vector<std::string> names;
  };
  const std::vector<std::string> all = {"A.TXT",          "AB.TXT",    "ABC.TXT",
                                        "GAME.EXE",       "LINK.EXE",  "README",
                                        "archive.tar.gz", "notes.seq", "readme.txt"};
  const Case cases[] = {
      {"*.*", all},
      {"*", all},
      {"*.TXT", {"A.TXT", "AB.TXT", "ABC.TXT", "readme.txt"}},
      {"*.txt", {"A.TXT", "AB.TXT", "ABC.TXT", "readme.txt"}},
      {"A?.TXT", {"A.TXT", "AB.TXT"}},
      {"A??.TXT", {"A.TXT", "AB.TXT", "ABC.TXT"}},
      {"README", {"README"}},
      {"README.*", {"README", "readme.txt"}},
      {"*.", {"README"}},
      {"*.GZ", {"archive.tar.gz"}},
      {"game.exe", {"GAME.EXE"}},
      {"*.EXE", {"GAME.EXE", "LINK.EXE"}},
      {".*", {".profile"}},  // hidden: only a pattern that asks for the dot finds it
      {".PROFILE", {".profile"}},
      {"NONE.X", {}},
      {"FILES\\*.TXT", {"Y.TXT", "x.txt"}},
      {"files/*.*", {"Y.TXT", "x.txt"}},
      {"C:FILES\\X.TXT", {"x.txt"}},
      {here + "\\FILES\\*.*", {"Y.TXT", "x.txt"}},
      {"FILES\\", {}},
      {"NODIR\\*.*", {}},
      {"", {}},
      {std::string("A\0*", 3), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(dos_.FindFiles(c.pattern), c.names) << c.pattern;
}

// What the sending side does with a found name: the prefix of its pattern, then the name exactly
// as found, reaches that file even when a twin differing in case exists.
TEST_F(DosServicesTest, AFoundNameOpensTheFileThatWasFound) {
  directory_.WriteFile("Files/readme.txt", "lower");
  directory_.WriteFile("Files/README.TXT", "upper");
  std::vector<std::string> found = dos_.FindFiles("FILES\\READ*.*");
  ASSERT_EQ(found, (std::vector<std::string>{"README.TXT", "readme.txt"}));
  std::vector<std::string> contents;
  for (const std::string& name : found) {
    auto file = dos_.OpenForReading("FILES\\" + name);
    ASSERT_NE(file, nullptr) << name;
    contents.push_back(ReadAll(*file));
  }
  EXPECT_EQ(contents, (std::vector<std::string>{"upper", "lower"}));
}

}  // namespace
}  // namespace kelvor
