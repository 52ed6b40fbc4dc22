/*
 * Checks the path from a list of arguments to a run's settings. Most tests hand ParseCommandLine a
 * list and compare the CommandLine it returns: an action, an error text, a verbosity, KELVOR_
 * variables and the arguments left for the DOS program. The usage text is then read back and each
 * option found in it is fed to the parser, so help and parser cannot drift apart unnoticed. The
 * last tests take the version line apart and lay option variables over an environment. No state
 * passes from one test to another.
 */
#include "machine/host/command_line.h"

#include <gtest/gtest.h>

#include <map>
#include <algorithm>
#include <string>
#include <vector>

namespace kelvor {
namespace {

using Action = CommandLine::Action;

// Options count only up to the first argument that is not one, and the rest must come through in
// order and unchanged. A repeated variable keeps its last value: "--com1=a" then "--com1=b" leaves
// "b". An empty value is kept for "--com2=", and help wins over a version request before it.
TEST(CommandLineTest, LongOptionsInFrontDecideTheActionAndTheVariables) {
  struct Case {
    std::vector<std::string> Arguments;
    Action What;
    // Keyed by environment variable name rather than option name: "--com1=none" is expected as
    // KELVOR_COM1 with "none", and the valueless "--fossil" as KELVOR_FOSSIL with "1".
    std::map<std::string, std::string> Variables;
    std::vector<std::string> Dos;
  };
  const Case cases[] = {
      {{}, Action::Run, {}, {}},
      {{"/S", "X"}, Action::Run, {}, {"/S", "X"}},
      {{"--help"}, Action::Help, {}, {}},
      {{"-h", "/S", "X"}, Action::Help, {}, {"/S", "X"}},
      {{"--com1=none", "--help"}, Action::Help, {{"KELVOR_COM1", "none"}}, {}},
      {{"--version"}, Action::Version, {}, {}},
      {{"--version", "--help"}, Action::Help, {}, {}},
      {{"--com1=none", "/S", "X"}, Action::Run, {{"KELVOR_COM1", "none"}}, {"/S", "X"}},
      {{"--com4=tcp:h:23,telnet", "--com2=", "--fossil", "/R"},
       Action::Run,
       {{"KELVOR_COM4", "tcp:h:23,telnet"}, {"KELVOR_COM2", ""}, {"KELVOR_FOSSIL", "1"}},
       {"/R"}},
      {{"--com1=a", "--com1=b"}, Action::Run, {{"KELVOR_COM1", "b"}}, {}},
      {{"--trace=run.trace", "-q", "/S"}, Action::Run, {{"KELVOR_TRACE", "run.trace"}}, {"/S"}},
      {{"--trace=-", "/R"}, Action::Run, {{"KELVOR_TRACE", "-"}}, {"/R"}},
      // "--" ends the options and is dropped; what follows is the DOS program's, whatever it is.
      {{"--com3=stdio", "--", "--help", "/S"}, Action::Run, {{"KELVOR_COM3", "stdio"}}, {"--help", "/S"}},
      // So does the first argument that does not begin with "--".
      {{"/S", "--help"}, Action::Run, {}, {"/S", "--help"}},
      {{"--", "-x", "--help"}, Action::Run, {}, {"-x", "--help"}},
      {{"-", "/S"}, Action::Run, {}, {"-", "/S"}},
      {{"FILE.TXT", "--fossil"}, Action::Run, {}, {"FILE.TXT", "--fossil"}},
  };
  for (const Case& c : cases) {
    const CommandLine line = ParseCommandLine(c.Arguments);
    // The first argument labels a failure; an empty list has no element 0 to read, so it needs a
    // label of its own.
    const std::string name = c.Arguments.empty() ? "(none)" : c.Arguments[0];
    EXPECT_EQ(line.What, c.What) << name;
    EXPECT_EQ(line.Variables, c.Variables) << name;
    EXPECT_EQ(line.DosArguments, c.Dos) << name;
    EXPECT_TRUE(line.Error.empty()) << name;
  }
}

// Verbosity is 1 with no option, 0 for quiet and 2 for verbose. With "-v" before "--quiet" the
// result is 0, neither a sum nor the higher of the two.
TEST(CommandLineTest, QuietAndVerboseSetTheVerbosityTheLastOneCounting) {
  EXPECT_EQ(ParseCommandLine({"/S", "X"}).Verbosity, 1);
  EXPECT_EQ(ParseCommandLine({"-q", "/S", "X"}).Verbosity, 0);
  EXPECT_EQ(ParseCommandLine({"--verbose", "/S", "X"}).Verbosity, 2);
  EXPECT_EQ(ParseCommandLine({"-v", "--quiet", "/S", "X"}).Verbosity, 0);
  EXPECT_EQ(ParseCommandLine({"-q", "-v", "/S", "X"}).DosArguments,
            (std::vector<std::string>{"/S", "X"}));
}

TEST(CommandLineTest, KeepNamesIsASwitchOfItsOwn) {
  EXPECT_FALSE(ParseCommandLine({"/R", "/M"}).KeepNames);
  const CommandLine line = ParseCommandLine({"--keep-names", "/R", "/M"});
  EXPECT_EQ(line.What, Action::Run);
  EXPECT_TRUE(line.KeepNames);
  EXPECT_EQ(line.DosArguments, (std::vector<std::string>{"/R", "/M"}));
}

// An error outranks an action already chosen: "--help" followed by "--bogus" is a usage error, not
// help. Misuse runs both ways, a value missing where one is needed or given where none is taken,
// and an empty "--trace=" counts as missing.
TEST(CommandLineTest, AnUnknownOrMisusedLongOptionIsAUsageError) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--com5=none"}, "unknown option '--com5=none'"},
      {{"--com10=none"}, "unknown option '--com10=none'"},
      {{"--com1"}, "option '--com1' needs a value: --com1=LINE"},
      {{"--trace"}, "option '--trace' needs a value: --trace=FILE"},
      {{"--trace="}, "option '--trace' needs a value: --trace=FILE"},
      {{"--trace=", "/S", "X"}, "option '--trace' needs a value: --trace=FILE"},
      {{"--help=yes"}, "option '--help' takes no value"},
      {{"--fossil=1"}, "option '--fossil' takes no value"},
      {{"--keep-names=yes"}, "option '--keep-names' takes no value"},
      {{"--verbose=2"}, "option '--verbose' takes no value"},
      {{"--help", "--bogus", "/S"}, "unknown option '--bogus'"},
      // A single dash in front is a mistyped option too, never a file name.
      {{"-x", "--help"}, "unknown option '-x'"},
      {{"-V"}, "unknown option '-V'"},
      {{"--com1=none", "-R", "/S"}, "unknown option '-R'"},
  };
  for (const auto& [arguments, error] : cases) {
    const CommandLine line = ParseCommandLine(arguments);
    EXPECT_EQ(line.What, Action::UsageError) << error;
    EXPECT_EQ(line.Error, error);
    EXPECT_EQ(UsageErrorText(line.Error), "kelvor: " + error +
                                              "\nkelvor: 'kelvor --help' lists the options\n");
  }
}

TEST(CommandLineTest, UsageTextNamesEveryOptionLineValueAndExitStatus) {
  const std::string text = UsageText();
  // The commas in "-h,", "-q," and "-v," matter: a bare "-h" would also be found inside "--help",
  // so the check would pass without the short form.
  for (const char* needed :
       {"Usage: kelvor", "--help", "-h,", "--version", "--com1=LINE", "--com2=LINE", "--com3=LINE",
        "--com4=LINE", "--fossil", "--keep-names", "--quiet", "--verbose", "-q,", "-v,", "KELVOR_COM1", "KELVOR_COM4", "KELVOR_FOSSIL", "DSZLOG",
        "--trace=FILE", "KELVOR_TRACE",
        "KELVOR.DAT", "/S", "/R", "/M", "/Z<n>", "/P<n>", "/B<n>", "/C", "/O", "/V", "/?", "tcp:",
        "listen:", "stdio", "none", ",telnet", "Exit status", "128+N", "man kelvor",
        "/README.md"}) {
    EXPECT_NE(text.find(needed), std::string::npos) << needed;
  }
  // The width loop below measures only lines that end in a newline, so a last line without one
  // would escape it.
  EXPECT_EQ(text.back(), '\n');
  // Fits a terminal of 100 columns.
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, 100u) << text.substr(start, end - start);
  }
}

// --help and the parser read one table of options: each option the help shows is one the parser
// takes in the form shown (with its value or without), and refuses in the other form.
TEST(CommandLineTest, EveryOptionTheHelpShowsIsOneTheParserTakes) {
  const std::string text = UsageText();
  const std::size_t from = text.find("\nOptions");
  const std::size_t to = text.find("\nDOS-style arguments");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  std::vector<std::string> shown;
  std::size_t start = from + 1;
  // The search result npos is larger than any position, so this one comparison stops the loop both
  // at the next heading and when no newline is left.
  for (std::size_t end; (end = text.find('\n', start)) < to; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    // An option's own line: the option in the first 20 columns, from the third or the seventh.
    if (!line.starts_with("  -") && !line.starts_with("      --")) continue;
    // Cutting the line here keeps hyphens in the description from being read as options.
    const std::string head = line.substr(0, std::min<std::size_t>(line.size(), 20));
    // "  -h, --help" gives "-h", then "--help". The search resumes where the last option stopped,
    // so the inner hyphen of "--keep-names" does not start another.
    for (std::size_t at = head.find('-'); at != std::string::npos; at = head.find('-', at)) {
      const std::size_t stop = head.find_first_of(", ", at);
      shown.push_back(head.substr(at, stop - at));
      at = stop;
    }
  }
  // Without a minimum, a changed help layout could leave the list empty and the loop below would
  // pass having checked nothing.
  ASSERT_GE(shown.size(), 13u) << "three short forms and ten long options";
  for (const std::string& option : shown) {
    SCOPED_TRACE(option);
    const std::size_t equals = option.find('=');
    const std::string name = option.substr(0, equals);
    const CommandLine bare = ParseCommandLine({name, "/S"});
    const CommandLine valued = ParseCommandLine({name + "=x", "/S"});
    if (equals != std::string::npos) {
      EXPECT_EQ(valued.What, Action::Run);
      EXPECT_EQ(valued.DosArguments, std::vector<std::string>{"/S"});
      // The help's own spelling ends the message, so the placeholder must agree in both:
      // "--com1=LINE" is expected in the error for a bare "--com1".
      EXPECT_EQ(bare.Error, "option '" + name + "' needs a value: " + option);
    } else {
      // Not compared with Run, because "--help" and "--version" are accepted with actions of their
      // own.
      EXPECT_NE(bare.What, Action::UsageError) << bare.Error;
      EXPECT_EQ(valued.What, Action::UsageError);
    }
  }
}

// Three numbers joined by dots, as "1.0.0".
bool IsDottedVersion(const std::string& text) {
  // Starts with one empty part and each dot opens another, so "1..0" gives three parts but fails
  // on the empty middle one.
  std::vector<std::string> parts(1);
  for (const char c : text) {
    if (c == '.') {
      parts.emplace_back();
    } else if (c >= '0' && c <= '9') {
      parts.back() += c;
    } else {
      return false;
    }
  }
  return parts.size() == 3 && std::none_of(parts.begin(), parts.end(),
                                           [](const std::string& p) { return p.empty(); });
}

TEST(CommandLineTest, VersionIsOneLineWithTheProjectVersion) {
  // GCC 12's std::regex trips its own -Wmaybe-uninitialized under the sanitizers, so the line is
  // taken apart by hand.
  const std::string text = VersionText();
  const std::string prefix = "kelvor ";
  const std::string suffix = " (Kelvor* Protocol Ver. 2.11)\n";
  // Must stop the test here: the sizes are unsigned, and a shorter text would make the
  // subtractions below wrap around.
  ASSERT_GT(text.size(), prefix.size() + suffix.size()) << text;
  EXPECT_EQ(text.substr(0, prefix.size()), prefix) << text;
  EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix) << text;
  EXPECT_TRUE(IsDottedVersion(
      text.substr(prefix.size(), text.size() - prefix.size() - suffix.size())))
      << text;
  // The helper is tried on known texts too, since one that accepted everything would hide a bad
  // version line.
  EXPECT_TRUE(IsDottedVersion("1.0.0"));
  EXPECT_FALSE(IsDottedVersion("1.0"));
  EXPECT_FALSE(IsDottedVersion("1.0.0.1"));
  EXPECT_FALSE(IsDottedVersion("1.x.0"));
}

TEST(CommandLineTest, OptionVariablesWinOverTheEnvironmentAndLeaveTheRest) {
  HostEnvironment outer;
  outer.Variable = [](const char* name) -> const char* {
    const std::string n = name;
    // A string literal outlives the call, so the returned pointer stays valid although n does not.
    if (n == "KELVOR_COM1") return "listen:2323";
    if (n == "KELVOR_COM2") return "/dev/ttyUSB0";
    return nullptr;
  };
  HostEnvironment environment = WithVariables(outer, {{"KELVOR_COM1", "none"}, {"KELVOR_FOSSIL", "1"}});
  // A moved copy answers alike: the values must not live in the moved-from object.
  HostEnvironment moved = std::move(environment);
  // The four lookups cover a name set in both places, by option only, in the outer environment
  // only, and in neither, which must stay null.
  EXPECT_STREQ(moved.Variable("KELVOR_COM1"), "none");
  EXPECT_STREQ(moved.Variable("KELVOR_FOSSIL"), "1");
  EXPECT_STREQ(moved.Variable("KELVOR_COM2"), "/dev/ttyUSB0");
  EXPECT_EQ(moved.Variable("KELVOR_COM3"), nullptr);
}

}  // namespace
}  // namespace kelvor
