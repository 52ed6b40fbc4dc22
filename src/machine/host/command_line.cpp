#include "machine/host/command_line.h"

#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "machine/host/kelvor_version.h"
#include "platform/console.h"

namespace kelvor {

namespace {

// What the options say while they are read; the action is decided once all are read (--help
// wins over --version).
struct Parsing {
  // The rows write their settings straight into this, and it becomes the result once the loop ends
  // without an error.
  CommandLine Line;
  bool Help = false;
  bool Version = false;
};

// One long option: its short form, if any; the name of its value, if it takes one ("--com1=LINE");
// its lines in --help (the first beside it, the others below it); and what it does.
struct LongOption {
  std::string_view Short;
  std::string_view Name;
  // Empty means that "=..." is refused; anything else makes it mandatory, and the word itself
  // appears in --help and in the "needs a value" error.
  std::string_view Value;
  std::string_view Help;
  // A plain function pointer, which captureless lambdas and SetComLine<N> convert to, so that the
  // table can be constexpr. The value is a view into the argument, so a row that keeps it must
  // copy it.
  void (*Apply)(Parsing& parsing, std::string_view value);
};

// --comN=LINE: KELVOR_COMN for this run.
template <int Com>
void SetComLine(Parsing& parsing, std::string_view line) {
  // A repeated option overwrites the earlier one: "--com2=none --com2=stdio" leaves KELVOR_COM2 as
  // "stdio".
  parsing.Line.Variables["KELVOR_COM" + std::to_string(Com)] = std::string(line);
}

// Every long option, in the order --help lists them: adding an option is a row here (and a field
// of CommandLine where it needs one).
constexpr LongOption kLongOptions[] = {
    {"-h", "--help", "", "show this text and exit",
     [](Parsing& parsing, std::string_view) { parsing.Help = true; }},
    {"-q", "--quiet", "", "say on standard error only why something failed",
     [](Parsing& parsing, std::string_view) { parsing.Line.Verbosity = 0; }},
    {"-v", "--verbose", "",
     "also say each retry and its cause (by default: a line at the start and the\n"
     "end of each file, with its size, an estimate and the time it took)",
     [](Parsing& parsing, std::string_view) { parsing.Line.Verbosity = 2; }},
    {"", "--version", "", "show the version and exit",
     [](Parsing& parsing, std::string_view) { parsing.Version = true; }},
    {"", "--com1", "LINE", "what COM1 is wired to, as KELVOR_COM1 (and wins over it);",
     SetComLine<1>},
    {"", "--com2", "LINE", "  --com2 to --com4 likewise for COM2 to COM4", SetComLine<2>},
    {"", "--com3", "LINE", "", SetComLine<3>},
    {"", "--com4", "LINE", "", SetComLine<4>},
    {"", "--fossil", "", "run the port through a FOSSIL driver, as KELVOR_FOSSIL=1",
     [](Parsing& parsing, std::string_view) { parsing.Line.Variables["KELVOR_FOSSIL"] = "1"; }},
    {"", "--keep-names", "",
     "a batch sender announces names as they are on disk, a batch receiver\n"
     "stores them as sent, instead of DOS's 8.3 in capitals (give it to both\n"
     "ends between two Linux machines)",
     [](Parsing& parsing, std::string_view) { parsing.Line.KeepNames = true; }},
    {"", "--trace", "FILE",
     "write what was said on the line, event by event, to FILE (\"-\" for\n"
     "standard error), as KELVOR_TRACE=FILE",
     [](Parsing& parsing, std::string_view file) {
       parsing.Line.Variables["KELVOR_TRACE"] = std::string(file);
     }},
};

// Where an option's help begins on its line.
constexpr std::size_t kHelpColumn = 20;

// The options' part of --help, from the table.
std::string OptionsHelp() {
  std::string text;
  for (const LongOption& option : kLongOptions) {
    std::string line = "  ";
    // Four blanks are as wide as "-h, ", so the long names line up whether or not there is a short
    // form.
    line += option.Short.empty() ? std::string(4, ' ') : std::string(option.Short) + ", ";
    line += option.Name;
    if (!option.Value.empty()) line += "=" + std::string(option.Value);
    std::string_view help = option.Help;
    bool first = true;
    while (!help.empty()) {
      const std::size_t end = help.find('\n');
      if (!first) line = "";
      // Pads the option, or the empty start of a continuation line, to column 20. It would also
      // cut anything longer: the widest rows now, such as "      --trace=FILE", take 18
      // characters, so a longer option needs a larger kHelpColumn.
      line.resize(kHelpColumn, ' ');
      line += help.substr(0, end);
      text += line + "\n";
      first = false;
      // The last line has no line feed, and npos + 1 would wrap to 0 and give the same text again
      // without end, hence the explicit empty view.
      help = end == std::string_view::npos ? std::string_view{} : help.substr(end + 1);
    }
    // A row with empty help, such as --com3, never enters the loop above and is listed here by its
    // name alone.
    if (first) text += line + "\n";
  }
  return text;
}

// Starts from a fresh CommandLine, so settings read before the mistake are dropped: after "-q
// --bogus" Verbosity is back at 1.
CommandLine UsageError(std::string error) {
  CommandLine line;
  line.What = CommandLine::Action::UsageError;
  line.Error = std::move(error);
  return line;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  Parsing parsing;
  std::size_t index = 0;
  for (; index < arguments.size(); ++index) {
    const std::string_view argument = arguments[index];
    if (argument == "--") {
      ++index;
      break;
    }
    const std::string_view name = argument.substr(0, argument.find('='));
    const LongOption* found = nullptr;
    for (const LongOption& option : kLongOptions) {
      if (name == option.Name || (!option.Short.empty() && argument == option.Short)) {
        found = &option;
      }
    }
    if (found != nullptr) {
      const bool has_value = name.size() < argument.size();
      if (found->Value.empty() && has_value) {
        return UsageError("option '" + std::string(name) + "' takes no value");
      }
      // A FILE cannot be empty ("--trace=" is "--trace" without its file); an empty LINE is
      // the default line, as an empty KELVOR_COMN is.
      const bool no_file = found->Value == "FILE" && argument.size() == name.size() + 1;
      if (!found->Value.empty() && (!has_value || no_file)) {
        return UsageError("option '" + std::string(name) + "' needs a value: " +
                          std::string(name) + "=" + std::string(found->Value));
      }
      found->Apply(parsing, has_value ? argument.substr(name.size() + 1) : std::string_view{});
      continue;
    }
    // Any other leading "-x" is a mistyped option, not a file name: "kelvor -x" must not receive
    // into a file "-X". A file name that begins with "-" follows "--".
    if (argument.size() > 1 && argument[0] == '-') {
      return UsageError("unknown option '" + std::string(argument) + "'");
    }
    break;
  }
  CommandLine line = std::move(parsing.Line);
  if (parsing.Help) {
    line.What = CommandLine::Action::Help;
  } else if (parsing.Version) {
    line.What = CommandLine::Action::Version;
  }
  line.DosArguments.assign(arguments.begin() + static_cast<std::ptrdiff_t>(index), arguments.end());
  return line;
}

std::string VersionText() {
  return std::string("kelvor ") + kKelvorVersion + " (Kelvor* Protocol Ver. 2.11)\n";
}

std::string UsageErrorText(const std::string& error) {
  const std::string prefix(kReasonPrefix);
  return prefix + error + "\n" + prefix + "'kelvor --help' lists the options\n";
}

std::string InstalledReadme() {
  // Where this program's installation keeps it: beside the program as the installation laid it
  // out, else where the build meant to install it.
  std::error_code error;
  // The link leads to the running executable. The error_code overload reports failure instead of
  // throwing, and the build's directory then serves.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    // Folds ".." in the text alone, without following links, so that --help shows a tidy path.
    const std::filesystem::path beside =
        (program.parent_path() / kKelvorDocFromProgram / "README.md").lexically_normal();
    // A missing file or a failed lookup both give false here and lead to the fallback.
    if (std::filesystem::is_regular_file(beside, error)) return beside.string();
  }
  return std::string(kKelvorDocDirectory) + "/README.md";
}

std::string UsageText() {
  std::string text = R"(Usage: kelvor [OPTION]... [/S | /R] [/M] [/Z<n>] [/P<n>] [/B<n>] [/C] [/O] [/V] [/T] [FILE]...
Send or receive files over a serial line, a TCP connection or the standard streams with the
Kelvor block protocol: one file, or a batch of files whose names travel with them.

Options, before the DOS-style arguments (the first argument that does not begin with "-" ends
them, and so does "--" alone):
)";
  text += OptionsHelp();
  text += R"(
DOS-style arguments, in any letter case (the first one not beginning with "/" starts the files,
and so does a host path: one that holds a second "/" or names something that exists):
  /S        send                          /R        receive (the default)
  /M        batch: every file that matches each name, or every file the sender announces
  /Z<n>     largest block sent, 40-255 (255)
  /P<n>     COM port, 1-4 (1)
  /B<n>     line rate in bit/s, 300-115200 (the port's rate, else 2400)
  /C        do not require or watch the carrier
  /O        Opus mode: take the settings from KELVOR.CTL and log to KELVOR.LOG
  /V        a received file may replace an existing one
  /T        turbo: the same bytes on the wire without the protocol's dead time; either end
            may use it alone
  /?        the program's own help screen
Every argument counts: up to 40 file names, more is a usage error; any other "/X" is passed over
and said. When KELVOR.DAT exists in the current directory, its lines (up to 20) replace the
command line's arguments.

LINE, also the value of KELVOR_COM1 to KELVOR_COM4:
  (unset or empty)     /dev/ttyS0 for COM1, /dev/ttyS1 for COM2, ...
  /dev/ttyUSB0         a serial device (any path)
  tcp:HOST:PORT        a TCP connection to HOST
  listen:[HOST:]PORT   the first TCP connection to come in on PORT, waited for 60 s
                       (",wait=SECONDS" to choose, 0 for ever)
  stdio                standard input and output; the console goes to standard error
  none                 a port with nothing attached
  tcp:, listen: and stdio take ",telnet" for a telnet link.

Environment: KELVOR_COM1 to KELVOR_COM4 as above; KELVOR_FOSSIL=1 as --fossil; KELVOR_TRACE=FILE
as --trace; DSZLOG=FILE appends one line per file sent or received to FILE, for bulletin-board
software.

The protocol waits for an answer to every block: about 700 bytes a second at best (over TCP, a
pseudo-terminal or stdio), 400 at 9600 bit/s; /T on both ends comes close to the line's own rate.

Exit status: 0 when the last transfer completed; 1 when it did not, and after the help screen;
2 after a file error, a usage error or an internal error; 128+N when signal N ended the run.

Full documentation: man kelvor, and )";
  // The literal above ends in "and ", and this path completes its sentence.
  text += InstalledReadme();
  text += "\n";
  return text;
}

// Puts a lookup in front of the environment's own: names in `variables` are answered from the map,
// the others by the previous function. Names must match exactly, case included.
HostEnvironment WithVariables(HostEnvironment environment,
                              std::map<std::string, std::string> variables) {
  // The values live in the map's nodes, which stay put however the function is moved or copied.
  environment.Variable = [variables = std::move(variables),
                          outer = std::move(environment.Variable)](const char* name) -> const char* {
    // The name becomes a std::string for the search, so it must not be null. The pointer returned
    // below lasts as long as the map it points into.
    auto found = variables.find(name);
    if (found != variables.end()) return found->second.c_str();
    // With no previous function, a name that no option set reads as unset, that is null; calling
    // an empty one would fail.
    return outer ? outer(name) : nullptr;
  };
  return environment;
}

}  // namespace kelvor
