// build/kelvor-sim as a user runs it: two programs against each other in simulation, what it
// prints, the files it leaves and its exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_pair.h"
#include "support/temporary_directory.h"

namespace kelvor {
namespace {

using test::TemporaryDirectory;

// The tool is built next to the tests.
std::filesystem::path ToolPath() {
  // The path comes from the running test binary and not from the working directory, so the tests
  // can be started from anywhere. It relies on Linux's /proc.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kelvor-sim";
}

// Makes one shell word of any text, since popen hands the command to a shell and an argument such
// as "/S /B9600 ONE.BIN" must arrive as one piece. Within single quotes nothing can be escaped, so
// a quote in the text closes the word, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

struct ToolRun {
  std::string output;
  // Stays -1 when the pipe could not be opened, a value that no normal exit can give.
  int status = -1;
};

// Runs the tool with the given arguments; standard error joins the output when asked.
ToolRun RunTool(const std::vector<std::string>& arguments, bool with_errors = false) {
  std::string command = Quoted(ToolPath().string());
  for (const std::string& argument : arguments) command += " " + Quoted(argument);
  command += with_errors ? " 2>&1" : " 2>/dev/null";
  ToolRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer;
  std::size_t got = 0;
  // Reads to the end of the output before pclose, so the tool cannot be stuck on a full pipe while
  // the test waits for it to end.
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    run.output.append(buffer.data(), got);
  }
  // pclose gives a wait status, not an exit code; the code has to be taken out of it, and only if
  // the process exited normally.
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A newline at the end of the output adds no empty line, so the last element is the last line
// printed.
std::vector<std::string> OutputLines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "virtual time " and seconds with three decimals, such as "virtual time 63.512".
bool IsVirtualTimeLine(const std::string& line) {
  const std::string prefix = "virtual time ";
  if (line.rfind(prefix, 0) != 0) return false;
  const std::string seconds = line.substr(prefix.size());
  const auto dot = seconds.find('.');
  // Wants at least one digit before the point and exactly three after it. For "63.512" the point
  // is at 2 and the length 6, so 6 - 2 - 1 = 3 passes.
  if (dot == std::string::npos || dot == 0 || seconds.size() - dot - 1 != 3) return false;
  for (std::size_t i = 0; i < seconds.size(); ++i) {
    // A second point fails here as well, since only the first one is exempt from the digit test.
    if (i != dot && (seconds[i] < '0' || seconds[i] > '9')) return false;
  }
  return true;
}

class KelvorSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a missing tool gives this one
    // message and not a row of confusing mismatches.
    ASSERT_TRUE(std::filesystem::exists(ToolPath()))
        << ToolPath() << " is missing: build the kelvor-sim target";
  }
};

TEST_F(KelvorSimTest, BatchOfTwoFilesAt2400) {
  TemporaryDirectory a;
  TemporaryDirectory b;
  a.WriteFile("ONE.BIN", test::TestData(3000, 1));
  // The name is lower case on disk but upper case in the command, so the sender has to find it
  // regardless of case. The receiver's copy is then looked up as TWO.TXT.
  a.WriteFile("two.txt", test::TestData(1500, 2));
  const ToolRun run = RunTool({"--a", "/S /M /B2400 ONE.BIN TWO.TXT", "--b", "/R /M /B2400",
                               "--a-dir", a.Path().string(), "--b-dir", b.Path().string()});

  EXPECT_EQ(run.status, 0) << run.output;
  const std::vector<std::string> lines = OutputLines(run.output);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "A exit 0");
  EXPECT_EQ(lines[lines.size() - 2], "B exit 0");
  EXPECT_TRUE(IsVirtualTimeLine(lines.back())) << lines.back();
  // Covers all but the three closing lines. Writing i + 3 < size avoids subtracting from an
  // unsigned size.
  for (std::size_t i = 0; i + 3 < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].rfind("A| ", 0) == 0 || lines[i].rfind("B| ", 0) == 0) << lines[i];
  }
  EXPECT_NE(run.output.find("A| Kelvor Multi-File Send Session Beginning.\n"), std::string::npos);
  EXPECT_NE(run.output.find("B| End of transmission.\n"), std::string::npos);
  EXPECT_NE(run.output.find("A| Baud Rate: 2400\n"), std::string::npos);
  EXPECT_EQ(b.ReadFile("ONE.BIN"), test::TestData(3000, 1));
  EXPECT_EQ(b.ReadFile("TWO.TXT"), test::TestData(1500, 2));
}

TEST_F(KelvorSimTest, StatusIsOneWhenEitherProgramFails) {
  TemporaryDirectory a;
  a.WriteFile("ONE.BIN", test::TestData(100, 3));
  // B gets no arguments: it shows its help screen and ends with status 1.
  const ToolRun run = RunTool({"--a", "/S /B9600 ONE.BIN", "--a-dir", a.Path().string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("B| USAGE:\n"), std::string::npos);
  // The leading newline ties the match to the start of a line, and the two exit lines must follow
  // each other directly.
  EXPECT_NE(run.output.find("\nA exit 1\nB exit 1\n"), std::string::npos);
}

TEST_F(KelvorSimTest, CarrierCutEndsTheTransfer) {
  TemporaryDirectory a;
  TemporaryDirectory b;
  // Even at eight bits a byte, 20000 bytes take about 67 seconds at 2400 bit/s, so the cut comes
  // long before the file could be through.
  a.WriteFile("BIG.BIN", test::TestData(20000, 4));
  const ToolRun run = RunTool({"--a", "/S /B2400 BIG.BIN", "--b", "/R /B2400 BIG.BIN", "--a-dir",
                               a.Path().string(), "--b-dir", b.Path().string(), "--cut-at", "10"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("\nA exit 1\nB exit 1\n"), std::string::npos) << run.output;
  EXPECT_LT(b.ReadFile("BIG.BIN").size(), 20000u);
}

// The same seed gives the same run, line noise and all, and the wire log shows every byte.
TEST_F(KelvorSimTest, NoisyRunsRepeatWithTheirSeed) {
  std::vector<std::string> outputs;
  std::vector<std::string> logs;
  // Each run gets new directories, so the second cannot find anything the first left behind.
  for (int i = 0; i < 2; ++i) {
    TemporaryDirectory a;
    TemporaryDirectory b;
    a.WriteFile("DATA.BIN", test::TestData(4000, 5));
    // The log goes into B's directory so that ReadFile can fetch it; this must happen before the
    // directories go out of scope at the end of the pass.
    const std::string log = (b.Path() / "wire.log").string();
    const ToolRun run = RunTool({"--a", "/S /B9600 DATA.BIN", "--b", "/R /B9600 DATA.BIN",
                                 "--a-dir", a.Path().string(), "--b-dir", b.Path().string(),
                                 "--seed", "7", "--noise", "0.003", "--wire-log", log});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(b.ReadFile("DATA.BIN"), test::TestData(4000, 5));
    outputs.push_back(run.output);
    logs.push_back(b.ReadFile("wire.log"));
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_EQ(logs[0], logs[1]);
  // Without a damaged block the comparison of the two runs would prove nothing about repeating the
  // noise.
  EXPECT_NE(outputs[0].find("BAD BLOCK"), std::string::npos) << "the noise did nothing";
  EXPECT_NE(logs[0].find(" A>B 47 'G'"), std::string::npos);
}

TEST_F(KelvorSimTest, ASideGivenADelayStartsThatMuchLater) {
  TemporaryDirectory a;
  TemporaryDirectory b;
  a.WriteFile("DATA.BIN", test::TestData(300, 3));
  const std::string log = (b.Path() / "wire.log").string();
  const ToolRun run =
      RunTool({"--a", "/S /B9600 DATA.BIN", "--b", "/R /B9600 DATA.BIN", "--b-delay", "2500",
               "--a-dir", a.Path().string(), "--b-dir", b.Path().string(), "--wire-log", log});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(b.ReadFile("DATA.BIN"), test::TestData(300, 3));
  // The sender's first "GOO" goes out at once, the receiver's only after its delay.
  const std::string wire = b.ReadFile("wire.log");
  // Finds the first log line with this direction, steps back to the newline before it and reads
  // the number that opens the line, the time in seconds. On the very first line there is no such
  // newline, so reading starts at 0.
  const auto first_of = [&wire](const std::string& direction) {
    const std::size_t at = wire.find(" " + direction + " ");
    const std::size_t line = wire.rfind('\n', at);
    return std::stod(wire.substr(line == std::string::npos ? 0 : line + 1));
  };
  EXPECT_LT(first_of("A>B"), 0.5);
  // The delay is given in milliseconds and the log counts seconds: 2500 becomes 2.5. The upper
  // bound leaves the receiver half a second to send its first byte.
  EXPECT_GE(first_of("B>A"), 2.5);
  EXPECT_LT(first_of("B>A"), 3.0);
}

TEST_F(KelvorSimTest, UsageErrors) {
  // An unknown option, an option without its value, and values that are out of range or not
  // numbers.
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},         {"--a"},           {"--noise", "2"}, {"--seed", "x"}, {"--cut-at", "-1"},
      {"--a-delay", "-5"}, {"--b-delay", "x"}};
  for (const std::vector<std::string>& arguments : cases) {
    // Standard error is merged in, so the usage text is found whichever stream it is written to.
    const ToolRun run = RunTool(arguments, true);
    EXPECT_EQ(run.status, 2) << arguments[0];
    EXPECT_NE(run.output.find("usage: kelvor-sim"), std::string::npos) << arguments[0];
  }
}

}  // namespace
}  // namespace kelvor
