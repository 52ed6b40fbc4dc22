// Whole runs in simulation of what a Linux user's command line holds: as many names as the shell
// expands a pattern to, and host paths, absolute ones among them, which are file names and never
// options.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/program_pair.h"

namespace kelvor {
namespace {

using test::ProgramPair;

// The lines of a screen that name a file the sending side found.
std::vector<std::string> FilenameLines(const test::ProgramSide& side) {
  std::vector<std::string> lines;
  for (const std::string& line : side.Screen()) {
    if (line.rfind("Filename: ", 0) == 0) lines.push_back(line);
  }
  return lines;
}

// "kelvor /S /M /T F*.TXT" over 25 files, as the shell hands them over: all 25 arrive, and both
// ends succeed.
TEST(Arguments, TwentyFiveShellExpandedFilesAreAllSent) {
  ProgramPair pair;
  std::vector<std::string> arguments = {"/S", "/M", "/T"};
  std::vector<std::string> expected;
  for (int i = 1; i <= 25; ++i) {
    const std::string name = "F" + std::to_string(i) + ".TXT";
    pair.A().Directory.WriteFile(name, test::TestData(100 + i, i));
    arguments.push_back(name);
    expected.push_back(name);
  }
  pair.A().Arguments = arguments;
  pair.Run("", "/R /M /T");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(pair.B().Files(), expected);
  for (int i = 1; i <= 25; ++i) {
    const std::string name = "F" + std::to_string(i) + ".TXT";
    EXPECT_EQ(pair.B().Directory.ReadFile(name), test::TestData(100 + i, i)) << name;
  }
  EXPECT_EQ(FilenameLines(pair.A()).size(), 25u);
  EXPECT_EQ(pair.A().Status, 0);
  EXPECT_EQ(pair.B().Status, 0);
}

// A bulletin board hands over an absolute path, here one with blanks and letters beyond ASCII,
// outside the node directory the program starts in: that file is sent, in a batch and alone,
// and never the node directory's own files.
TEST(Arguments, AnAbsolutePathOutsideTheStartDirectoryIsSent) {
  for (const bool batch : {true, false}) {
    ProgramPair pair;
    pair.A().StartIn = "node";
    pair.A().Directory.WriteFile("node/USERS.DAT", "the node's own users");
    const std::filesystem::path game =
        pair.A().Directory.WriteFile("srv files/Spiele Ä/GAME.ZIP", test::TestData(700, 7));
    std::vector<std::string> arguments = {"/S", "/T", game.string()};
    if (batch) arguments.insert(arguments.begin() + 1, "/M");
    pair.A().Arguments = arguments;
    pair.Run("", batch ? "/R /M /T" : "/R /T OUT.ZIP");
    const std::string received = batch ? "GAME.ZIP" : "OUT.ZIP";
    EXPECT_EQ(pair.B().Files(), std::vector<std::string>{received}) << batch;
    EXPECT_EQ(pair.B().Directory.ReadFile(received), test::TestData(700, 7)) << batch;
    EXPECT_EQ(FilenameLines(pair.A()), std::vector<std::string>{"Filename: " + game.string()})
        << batch;
    EXPECT_EQ(pair.A().Status, 0) << batch;
    EXPECT_EQ(pair.B().Status, 0) << batch;
    EXPECT_TRUE(pair.A().Console.Reasons().empty() ||
                pair.A().Console.Reasons().front().find("passed over") == std::string::npos)
        << pair.A().Console.Reasons().front();
  }
}

// A host path names its file as it is spelt: "game.zip" is not also "GAME.ZIP" beside it.
TEST(Arguments, AHostPathSendsTheFileSpeltSoNotOneThatDiffersInCase) {
  ProgramPair pair;
  pair.A().StartIn = "node";
  const std::filesystem::path lower =
      pair.A().Directory.WriteFile("files/game.zip", test::TestData(300, 1));
  pair.A().Directory.WriteFile("files/GAME.ZIP", test::TestData(400, 2));
  pair.A().Arguments = std::vector<std::string>{"/S", "/M", "/T", lower.string()};
  pair.Run("", "/R /M /T");
  EXPECT_EQ(pair.B().Files(), std::vector<std::string>{"GAME.ZIP"});
  EXPECT_EQ(pair.B().Directory.ReadFile("GAME.ZIP"), test::TestData(300, 1));
  EXPECT_EQ(pair.A().Status, 0);
}

// Every top-level directory of a Linux system at the start of a name, single and batch, in whole
// runs: a name looked up where it says ("Unable to locate: " it, when nothing is there), never an
// option, never the start directory's files, never a port or rate taken from its letters.
TEST(Arguments, TopLevelDirectoriesOfTheHostAreNamesInWholeRuns) {
  const std::vector<std::string> top_level = {
      "/bin",  "/boot", "/dev", "/etc",  "/home", "/lib", "/lib64", "/media", "/mnt", "/opt",
      "/proc", "/root", "/run", "/sbin", "/srv",  "/sys", "/tmp",   "/usr",   "/var"};
  for (const std::string& directory : top_level) {
    for (const bool batch : {true, false}) {
      const std::string name = directory + "/NO SUCH KELVOR FILE.ZIP";
      ProgramPair pair;
      pair.A().Directory.WriteFile("USERS.DAT", "the node's own users");
      pair.A().Arguments = batch ? std::vector<std::string>{"/S", "/M", "/C", name}
                                 : std::vector<std::string>{"/S", "/C", name};
      pair.Run("", std::nullopt);
      const std::vector<std::string> screen = pair.A().Screen();
      EXPECT_TRUE(FilenameLines(pair.A()).empty()) << name;
      EXPECT_NE(std::find(screen.begin(), screen.end(), "Unable to locate: " + name), screen.end())
          << name;
      EXPECT_NE(std::find(screen.begin(), screen.end(), "Communications Port: 1"), screen.end())
          << name;
      // No letter of the path read as a value ("/boot" as /B, "/proc" as /P).
      EXPECT_TRUE(std::none_of(screen.begin(), screen.end(), [](const std::string& line) {
        return line.find("Invalid") != std::string::npos;
      })) << name;
      EXPECT_TRUE(pair.A().Console.Reasons().empty() ||
                  pair.A().Console.Reasons().front().find("passed over") == std::string::npos)
          << name;
      EXPECT_EQ(pair.A().Status, 1) << name;
    }
  }
}

}  // namespace
}  // namespace kelvor
