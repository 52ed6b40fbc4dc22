#include "session/startup.h"

#include <algorithm>
#include <optional>

#include "platform/pc_hardware.h"
#include "platform/printable_text.h"
#include "session/control_file.h"
#include "session/run_ended.h"
#include "session/text_routines.h"

namespace kelvor {

namespace {

constexpr std::string_view kBannerTitle = "Kelvor* Protocol Ver. 2.11";
constexpr std::string_view kBannerNotice[] = {
    "A file-transfer program for serial lines: modem links and direct cables.",
    "It sends or receives single files, or whole batches with their names,",
    "by hand or as an external protocol of bulletin-board software.",
};
constexpr std::string_view kBannerFurtherNotice[] = {
    "This is the build for Linux hosts; README.md tells how to use it.",
    "Run it without arguments to see its parameters.",
};

constexpr std::string_view kHelpPrompt = "Press any key for parameters . . .";
constexpr std::string_view kHelpText[] = {
    "USAGE:",
    "KELVOR [/S] [/R] [/M] [/Z<BlockSize>] [/P<PortNum>] [/B<BaudRate>]",
    "[/O] [/V] [/F] FileName(s)",
    "",
    "Command Line Parameters:",
    "/S - Send Kelvor",
    "/R - Receive Kelvor",
    "/P - Define Port Number (1-4)",
    "/B - Define Baud Rate (300-115200)",
    "/M - Multi (BATCH) Transfer",
    "/Z - Maximum Block Size (40-255)",
    "/C - Turn Off Carrier Detect",
    "/O - Use Opus(tm) .CTL Information",
    "/V - Overwrite existing files with same name",
    "/F - Use Fossil Driver",
    "",
    "If you wish, you may place command line arguments in a",
    "file called \"KELVOR.DAT\".  This is an ordinary text file",
    "with one command line argument per line.  This is",
    "particularly useful if you wish to have it run using",
    "the Opus .CTL information.",
};

// The closing line is padded with blanks to 37 characters, so that it covers the status line
// that the protocol left on the same console line.
constexpr std::size_t kClosingLineWidth = 37;

// resize would also cut a text longer than the width, so a new closing text must fit in 37
// characters. "Transfer Complete." has 18 and gets 19 blanks.
std::string ClosingLine(std::string_view text) {
  std::string line(text);
  line.resize(kClosingLineWidth, ' ');
  return line;
}

constexpr int32_t kLowestBaudRate = 300;
// The fastest a UART runs.
constexpr int32_t kHighestBaudRate = kBaudRateAtDivisorOne;
constexpr PortNumber kLowestPort = 1;
constexpr PortNumber kHighestPort = 4;

// Without the cast, bytes from 128 up would be negative where char is signed, and accented letters
// would count as blanks.
bool IsBlankOrControl(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

// What a value option takes: its bounds, the console's message for a value outside them (as the
// DOS program words it) and what the value is, for the reason said beside it.
struct ValueRule {
  int32_t Lowest;
  int32_t Highest;
  bool SixteenBits;
  std::string_view Message;
  std::string_view What;
};

constexpr ValueRule kPortRule{kLowestPort, kHighestPort, true, "Invalid Port Number.",
                              "the port number (one digit)"};
constexpr ValueRule kBaudRule{kLowestBaudRate, kHighestBaudRate, false, "Invalid Baud Rate.",
                              "the baud rate"};
constexpr ValueRule kBlockRule{kSmallestBlockSize, kLargestBlockSize, true,
                               "Invalid Block Size.", "the block size"};

// A value option's text: an accepted value is returned. A rejected one is reported on the console
// as the DOS program did, and said on the reason channel with the bounds.
std::optional<int32_t> ReadOptionValue(std::string_view argument, std::string_view value_text,
                                       const ValueRule& rule, Console& console) {
  ParsedNumber number = ParseNumber(value_text);
  int32_t value = rule.SixteenBits ? LowWord(number.Value) : number.Value;
  if (number.Ok && value >= rule.Lowest && value <= rule.Highest) return value;
  const std::string shown = EscapeUnprintable(argument);
  std::string line = "\"";
  line += shown;
  line += "\" ";
  line += rule.Message;
  console.WriteLine(line);
  console.WriteLine();
  console.Reason("\"" + shown + "\" is passed over: " + std::string(rule.What) + " is " +
                 std::to_string(rule.Lowest) + " to " + std::to_string(rule.Highest));
  return std::nullopt;
}

}  // namespace

// Has to run before the environment's values and the options are applied, because it overwrites
// the same flags. Clearing TransferComplete here is also what makes a run that stops at the help
// screen end with status 1.
void BeginRun(Dos& dos, SessionSettings& settings, SessionState& state, TransferState& transfer) {
  settings.StartDirectory = dos.CurrentDirectory();
  settings.OpusMode = false;
  settings.OverwriteExisting = false;
  settings.BatchMode = false;
  settings.UseFossil = false;
  settings.CarrierCheck = true;
  transfer.TransferComplete = false;
  state.StopRequested = false;
}

std::vector<std::string> ArgumentsFromText(std::string_view text,
                                           std::vector<std::string>* left_out) {
  constexpr char kCtrlZ = 26;
  std::vector<std::string> arguments;
  std::size_t at = 0;
  for (;;) {
    // Blanks, control characters and whole empty lines before an argument are skipped; only
    // here does a Ctrl-Z end the file. Inside a line it is a character like any other.
    while (at < text.size() && IsBlankOrControl(text[at]) && text[at] != kCtrlZ) ++at;
    if (at == text.size() || text[at] == kCtrlZ) break;
    const std::size_t end = std::min(text.find_first_of("\r\n", at), text.size());
    std::string argument(text.substr(at, std::min(end - at, kMaxArgumentLength)));
    at = end;
    if (static_cast<int>(arguments.size()) < kMaxArguments) {
      arguments.push_back(std::move(argument));
    } else if (left_out != nullptr) {
      left_out->push_back(std::move(argument));
    } else {
      break;
    }
  }
  return arguments;
}

std::vector<std::string> ReadArguments(Dos& dos) {
  if (std::optional<std::string> text = dos.ReadTextFile(kArgumentFileName)) {
    Console& console = dos.GetConsole();
    std::vector<std::string> left_out;
    std::vector<std::string> arguments = ArgumentsFromText(*text, &left_out);
    if (!left_out.empty()) {
      // The file's 20 are a limit of its format; a run that did a part of what it says and
      // ended with success would hide the rest.
      console.Reason(std::string(kArgumentFileName) + " holds " +
                     std::to_string(arguments.size() + left_out.size()) +
                     " arguments, more than the " + std::to_string(kMaxArguments) +
                     " it may hold; left out would be: " + ListOfNames(left_out) +
                     "; nothing is done");
      throw RunEnded(kUsageErrorStatus);
    }
    // Easily left behind by an earlier run, and then the cause of a run that does not do what its
    // command line says.
    console.Reason("the arguments are taken from " + std::string(kArgumentFileName) +
                   " in the current directory; the command line's are ignored");
    return arguments;
  }
  // On this host the shell expands wildcards: every argument counts, whatever its length.
  return dos.Arguments();
}

void WriteBanner(Console& console) {
  console.WriteLine();
  console.WriteLine(kBannerTitle);
  for (std::string_view line : kBannerNotice) console.WriteLine(line);
  console.WriteLine();
  for (std::string_view line : kBannerFurtherNotice) console.WriteLine(line);
  console.WriteLine();
}

void ShowHelp(Dos& dos) {
  Console& console = dos.GetConsole();
  console.WriteLine();
  console.WriteLine(kHelpPrompt);
  dos.WaitForKey();
  console.WriteLine();
  for (std::string_view line : kHelpText) console.WriteLine(line);
  console.WriteLine();
}

bool IsHostPathArgument(std::string_view argument,
                        const std::function<bool(std::string_view)>& host_entry_exists) {
  if (argument.empty() || argument[0] != '/') return false;
  if (argument.find('/', 1) != std::string_view::npos) return true;
  return host_entry_exists && host_entry_exists(argument);
}

std::size_t FirstFileName(const std::vector<std::string>& arguments,
                          const std::function<bool(std::string_view)>& host_entry_exists) {
  std::size_t index = 0;
  while (index < arguments.size() && !arguments[index].empty() && arguments[index][0] == '/' &&
         !IsHostPathArgument(arguments[index], host_entry_exists)) {
    ++index;
  }
  return index;
}

bool AsksForHelp(const std::vector<std::string>& arguments, std::size_t first_file_name) {
  for (std::size_t index = 0; index < first_file_name && index < arguments.size(); ++index) {
    if (arguments[index] == "/?") return true;
  }
  return false;
}

std::vector<std::string> ParseOptions(const std::vector<std::string>& arguments,
                                      std::size_t first_file_name, SessionSettings& settings,
                                      Console& console) {
  settings.BlockSize = 0;
  settings.Port = 0;
  settings.BaudRate = 0;
  settings.ReceiveMode = true;

  std::vector<std::string> without_effect;
  for (std::size_t index = 0; index < first_file_name && index < arguments.size(); ++index) {
    const std::string& argument = arguments[index];
    bool took_effect = true;
    std::string upper = UpperCase(argument);
    std::string_view prefix = std::string_view(upper).substr(0, 2);
    std::string_view value = argument.size() > 2 ? std::string_view(argument).substr(2) : "";

    if (prefix == "/P") {
      // Only the digit right after the letter counts: "/P12" is port 1.
      if (auto port = ReadOptionValue(argument, value.substr(0, 1), kPortRule, console)) {
        settings.Port = static_cast<PortNumber>(*port);
      } else {
        took_effect = false;
      }
    } else if (prefix == "/B") {
      if (auto rate = ReadOptionValue(argument, value, kBaudRule, console)) {
        settings.BaudRate = *rate;
      } else {
        took_effect = false;
      }
    } else if (prefix == "/Z") {
      if (auto size = ReadOptionValue(argument, value, kBlockRule, console)) {
        settings.BlockSize = static_cast<int16_t>(*size);
      } else {
        took_effect = false;
      }
    } else if (upper == "/R") {
      settings.ReceiveMode = true;
    } else if (upper == "/S") {
      settings.ReceiveMode = false;
    } else if (upper == "/C") {
      settings.CarrierCheck = false;
    } else if (upper == "/M") {
      settings.BatchMode = true;
    } else if (upper == "/O") {
      settings.OpusMode = true;
    } else if (upper == "/V") {
      settings.OverwriteExisting = true;
    } else if (upper == "/T") {
      settings.Turbo = true;
    } else if (upper == "/F") {
      // Listed by the help screen, but no option of the DOS program's own turns the driver on.
      console.Reason("\"/F\" is passed over: --fossil (or KELVOR_FOSSIL=1) runs the port through "
                     "a FOSSIL driver");
      took_effect = false;
    } else if (upper != "/?") {
      // The console stays as the DOS program had it; the user still hears of the mistyped option.
      console.Reason("\"" + EscapeUnprintable(argument) + "\" is no option and is passed over");
      took_effect = false;
    }
    if (!took_effect) without_effect.push_back(argument);
  }
  return without_effect;
}

std::vector<std::string> AppendFileNames(const std::vector<std::string>& arguments,
                                         std::size_t first, SessionSettings& settings) {
  std::vector<std::string> left_out;
  for (std::size_t index = first; index < arguments.size(); ++index) {
    if (settings.FileCount >= kMaxFileListEntries) {
      left_out.push_back(arguments[index]);
      continue;
    }
    // Whole: a path cut short would name another file, or none.
    settings.FileList[static_cast<std::size_t>(settings.FileCount)] =
        FileListName(arguments[index]);
    ++settings.FileCount;
  }
  return left_out;
}

void ApplyDefaults(SessionSettings& settings,
                   const std::function<int32_t(PortNumber)>& detect_baud_rate) {
  // The port must be settled first, because the rate is detected on that port.
  if (settings.Port == 0) settings.Port = kDefaultPort;
  if (settings.BaudRate == 0) {
    settings.BaudRate = detect_baud_rate(settings.Port);
    if (settings.BaudRate == 0) settings.BaudRate = kDefaultBaudRate;
  }
  if (settings.BlockSize == 0) settings.BlockSize = kDefaultBlockSize;
  // Only the count is lowered, which keeps the first name in use; a count of 0 stays 0.
  if (!settings.BatchMode && settings.FileCount > 1) settings.FileCount = 1;
}

bool FossilRequested(const char* value) {
  // The null test has to come first, since building a string_view from a null pointer is
  // undefined.
  return value != nullptr && std::string_view(value) == "1";
}

int FinishRun(const TransferState& transfer, Console& console) {
  if (transfer.TransferComplete) {
    console.WriteLine(ClosingLine("Transfer Complete."));
    console.WriteLine("Exit Code: 0");
    console.WriteLine();
    return 0;
  }
  console.WriteLine(ClosingLine("Transfer Aborted."));
  console.WriteLine("Exit Code: 1");
  console.WriteLine();
  return 1;
}

int RunWholeProgram(Dos& dos, SessionSettings& settings, SessionState& state,
                    TransferState& transfer, const StartupSteps& steps) {
  Console& console = dos.GetConsole();
  BeginRun(dos, settings, state, transfer);
  // Before the defaults, so that the rate left unset is the FOSSIL back end's.
  const RunEnvironment& environment = steps.Environment;
  if (environment.UseFossil) settings.UseFossil = true;
  settings.DszLog = environment.DszLog;
  settings.OwnHostFiles = environment.OwnHostFiles;
  settings.KeepNames = environment.KeepNames;
  settings.Verbosity = environment.Verbosity;
  std::vector<std::string> arguments = ReadArguments(dos);
  const std::size_t first_file_name = FirstFileName(arguments, steps.HostEntryExists);
  WriteBanner(console);
  if (arguments.empty() || AsksForHelp(arguments, first_file_name)) {
    ShowHelp(dos);
    return FinishRun(transfer, console);
  }
  const std::vector<std::string> without_effect =
      ParseOptions(arguments, first_file_name, settings, console);
  if (settings.OpusMode) steps.ReadControlFile();
  const std::vector<std::string> left_out = AppendFileNames(arguments, first_file_name, settings);
  if (!left_out.empty()) {
    // Before anything is opened, created or emptied: a batch that sends a part of what it was
    // given and ends with success would hide the rest.
    console.Reason(std::to_string(settings.FileCount + left_out.size()) +
                   " file names, more than the " + std::to_string(kMaxFileListEntries) +
                   " a run takes; left out would be: " + ListOfNames(left_out) +
                   "; nothing is done (a pattern in quotes, such as 'F*.TXT', is searched by "
                   "the program itself and finds every file)");
    throw RunEnded(kUsageErrorStatus);
  }
  if (!settings.ReceiveMode && settings.BatchMode && settings.FileCount == 0 &&
      !without_effect.empty()) {
    // A batch send without names sends every file of the current directory: only a command line
    // that gave no name at all means that, never one whose argument was meant as something else
    // (a path taken for an option, a mistyped option).
    console.Reason("no file name is given, and " + ListOfNames(without_effect) +
                   " took no effect; nothing is sent (give the names, or '*.*' for every file "
                   "of the current directory)");
    throw RunEnded(kUsageErrorStatus);
  }
  ApplyDefaults(settings, steps.DetectBaudRate);
  if (settings.Port >= 1 && settings.Port <= 4) {
    settings.PacedLine =
        steps.Environment.PacedPorts[static_cast<std::size_t>(settings.Port - 1)];
  }
  if (settings.OpusMode) steps.CreateActivityLog();
  steps.RunSessions();
  return FinishRun(transfer, console);
}

}  // namespace kelvor
