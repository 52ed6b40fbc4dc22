#include "machine/host/command_line.h"

#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "machine/host/kelvor_version.h"
#include "platform/console.h"

namespace kelvor {

namespace {

constexpr std::string_view kComOptions[] = {"--com1", "--com2", "--com3", "--com4"};

// Sets `variable` from "--comN=LINE"; false when the option has no "=".
bool ReadComOption(std::string_view argument, int com, CommandLine& line) {
  const std::string_view name = kComOptions[com - 1];
  if (argument.size() <= name.size() || argument[name.size()] != '=') return false;
  line.Variables["KELVOR_COM" + std::to_string(com)] = std::string(argument.substr(name.size() + 1));
  return true;
}

CommandLine UsageError(std::string error) {
  CommandLine line;
  line.What = CommandLine::Action::UsageError;
  line.Error = std::move(error);
  return line;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  bool help = false;
  bool version = false;
  std::size_t index = 0;
  for (; index < arguments.size(); ++index) {
    const std::string_view argument = arguments[index];
    if (argument == "--") {
      ++index;
      break;
    }
    if (argument == "-h" || argument == "--help") {
      help = true;
      continue;
    }
    if (argument == "-q" || argument == "--quiet") {
      line.Verbosity = 0;
      continue;
    }
    if (argument == "-v" || argument == "--verbose") {
      line.Verbosity = 2;
      continue;
    }
    // Any other leading "-x" is a mistyped option, not a file name: "kelvor -x" must not receive
    // into a file "-X". A file name that begins with "-" follows "--".
    if (argument.size() > 1 && argument[0] == '-' && argument[1] != '-') {
      return UsageError("unknown option '" + std::string(argument) + "'");
    }
    if (!argument.starts_with("--")) break;
    if (argument == "--version") {
      version = true;
      continue;
    }
    if (argument == "--fossil") {
      line.Variables["KELVOR_FOSSIL"] = "1";
      continue;
    }
    if (argument == "--keep-names") {
      line.KeepNames = true;
      continue;
    }
    bool known = false;
    for (int com = 1; com <= 4 && !known; ++com) {
      const std::string_view name = kComOptions[com - 1];
      if (argument == name) return UsageError("option '" + std::string(name) + "' needs a value: " +
                                              std::string(name) + "=LINE");
      known = argument.starts_with(name) && ReadComOption(argument, com, line);
    }
    if (known) continue;
    const std::string_view option = argument.substr(0, argument.find('='));
    if (option == "--help" || option == "--version" || option == "--fossil" ||
        option == "--keep-names" || option == "--quiet" || option == "--verbose") {
      return UsageError("option '" + std::string(option) + "' takes no value");
    }
    return UsageError("unknown option '" + std::string(argument) + "'");
  }
  if (help) {
    line.What = CommandLine::Action::Help;
  } else if (version) {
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
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const std::filesystem::path beside =
        (program.parent_path() / kKelvorDocFromProgram / "README.md").lexically_normal();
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
  -h, --help        show this text and exit
  -q, --quiet       say on standard error only why something failed
  -v, --verbose     also say each retry and its cause (by default: a line at the start and the
                    end of each file, with its size, an estimate and the time it took)
      --version     show the version and exit
      --com1=LINE   what COM1 is wired to, as KELVOR_COM1 (and wins over it);
      --com2=LINE     --com2 to --com4 likewise for COM2 to COM4
      --com3=LINE
      --com4=LINE
      --fossil      run the port through a FOSSIL driver, as KELVOR_FOSSIL=1
      --keep-names  a batch sender announces names as they are on disk, a batch receiver
                    stores them as sent, instead of DOS's 8.3 in capitals (give it to both
                    ends between two Linux machines)

DOS-style arguments, in any letter case (the first one not beginning with "/" starts the files):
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
When KELVOR.DAT exists in the current directory, its lines replace the command line's arguments.

LINE, also the value of KELVOR_COM1 to KELVOR_COM4:
  (unset or empty)     /dev/ttyS0 for COM1, /dev/ttyS1 for COM2, ...
  /dev/ttyUSB0         a serial device (any path)
  tcp:HOST:PORT        a TCP connection to HOST
  listen:[HOST:]PORT   the first TCP connection to come in on PORT, waited for 60 s
                       (",wait=SECONDS" to choose, 0 for ever)
  stdio                standard input and output; the console goes to standard error
  none                 a port with nothing attached
  tcp:, listen: and stdio take ",telnet" for a telnet link.

Environment: KELVOR_COM1 to KELVOR_COM4 as above; KELVOR_FOSSIL=1 as --fossil; DSZLOG=FILE
appends one line per file sent or received to FILE, for bulletin-board software.

The protocol waits for an answer to every block: about 700 bytes a second at best (over TCP, a
pseudo-terminal or stdio), 400 at 9600 bit/s; /T on both ends comes close to the line's own rate.

Exit status: 0 when the last transfer completed; 1 when it did not, and after the help screen;
2 after a file error or a usage error; 128+N when signal N ended the run.

Full documentation: man kelvor, and )";
  text += InstalledReadme();
  text += "\n";
  return text;
}

HostEnvironment WithVariables(HostEnvironment environment,
                              std::map<std::string, std::string> variables) {
  // The values live in the map's nodes, which stay put however the function is moved or copied.
  environment.Variable = [variables = std::move(variables),
                          outer = std::move(environment.Variable)](const char* name) -> const char* {
    auto found = variables.find(name);
    if (found != variables.end()) return found->second.c_str();
    return outer ? outer(name) : nullptr;
  };
  return environment;
}

}  // namespace kelvor
