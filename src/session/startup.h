// The program's entry and exit: defaults, the arguments (from KELVOR.DAT or the command line),
// the banner, the help screen, the option chain, the file list, the defaults that depend on what
// was given, and the closing lines with the exit status.
#pragma once

#include <array>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/dos.h"
#include "protocol/blocks.h"
#include "records/transfer_state.h"
#include "records/session_settings.h"
#include "records/session_state.h"
#include "session/run_environment.h"

namespace kelvor {

inline constexpr std::string_view kArgumentFileName = "KELVOR.DAT";
// What KELVOR.DAT holds at most: arguments, and characters of one. The command line has no such
// limits: every argument is read whole.
inline constexpr int kMaxArguments = 20;
inline constexpr std::size_t kMaxArgumentLength = 255;
// The exit status of a run whose arguments ask for what it cannot do; nothing is touched.
inline constexpr int kUsageErrorStatus = 2;
inline constexpr int32_t kDefaultBaudRate = 2400;
inline constexpr int16_t kDefaultBlockSize = kLargestBlockSize;
inline constexpr PortNumber kDefaultPort = 1;

// What start-up hands over to, or asks of, the other parts of the program. Program::Run binds
// them to the port access layer, the control file, the activity log and the session loop.
struct StartupSteps {
  std::function<int32_t(PortNumber)> DetectBaudRate;  // 0 when the UART's rate is unknown
  std::function<void()> ReadControlFile;              // Opus mode only; may throw RunEnded
  std::function<void()> CreateActivityLog;            // Opus mode only
  std::function<void()> RunSessions;
  RunEnvironment Environment;
  // Whether something (a file, a directory, a device, a link) is at a host path as it is spelt.
  std::function<bool(std::string_view)> HostEntryExists;
};

// Whether an argument that begins with "/" is a host path, which is a file name and never an
// option: it holds a second "/" ("/srv/files/GAME.ZIP"), or it names something on the host
// ("/srv"). Any other argument that begins with "/" is an option, or passed over as one.
bool IsHostPathArgument(std::string_view argument,
                        const std::function<bool(std::string_view)>& host_entry_exists);

// The index of the first file name: of the first argument that does not begin with "/" or is a
// host path (the argument count when there is none).
std::size_t FirstFileName(const std::vector<std::string>& arguments,
                          const std::function<bool(std::string_view)>& host_entry_exists);

// Whether a KELVOR_FOSSIL value asks for the FOSSIL back end: "1" does; unset (null), empty and
// every other value do not.
bool FossilRequested(const char* value);

// The whole run from the first default to the closing lines; returns the exit status (0 when the
// last transfer completed, else 1). File errors propagate as FileError.
int RunWholeProgram(Dos& dos, SessionSettings& settings, SessionState& state,
                    TransferState& transfer, const StartupSteps& steps);

// The steps of RunWholeProgram, in their order.

// Records the start directory and sets the flags a run begins with.
void BeginRun(Dos& dos, SessionSettings& settings, SessionState& state, TransferState& transfer);

// Every argument of the command line, whole; or, when KELVOR.DAT opens (the command line is then
// not looked at), one per non-blank line of it. That file holds up to 20: one that holds more is
// a usage error that names what it would leave out (RunEnded with kUsageErrorStatus).
std::vector<std::string> ReadArguments(Dos& dos);

// The arguments an argument file's text holds, by the rules of ReadArguments: the first 20, and
// in `left_out`, when given, those beyond them.
std::vector<std::string> ArgumentsFromText(std::string_view text,
                                           std::vector<std::string>* left_out = nullptr);

void WriteBanner(Console& console);

// The usage text, after a wait for one key.
void ShowHelp(Dos& dos);

// Whether "/?" is among the options (the arguments before `first_file_name`): the user asks for
// the help screen, which a run without arguments shows, instead of a transfer.
bool AsksForHelp(const std::vector<std::string>& arguments, std::size_t first_file_name);

// Runs the option chain over the arguments before `first_file_name` (FirstFileName), reporting
// invalid values on the console and, on the reason channel, every argument it passes over.
// Returns the options that took no effect: passed over, or with a value not accepted.
std::vector<std::string> ParseOptions(const std::vector<std::string>& arguments,
                                      std::size_t first_file_name, SessionSettings& settings,
                                      Console& console);

// Appends arguments[first..] to the file list behind the entries there, each whole: a DOS name
// in capitals, a host path (one that holds a "/") as it is spelt. Returns the names that found
// no room among the 40 entries, none left out silently.
std::vector<std::string> AppendFileNames(const std::vector<std::string>& arguments,
                                         std::size_t first, SessionSettings& settings);

// Port 1, the UART's rate or 2400 bit/s, block size 255, and only the first file of a single
// transfer.
void ApplyDefaults(SessionSettings& settings,
                   const std::function<int32_t(PortNumber)>& detect_baud_rate);

// The closing lines; returns the exit status they announce.
int FinishRun(const TransferState& transfer, Console& console);

}  // namespace kelvor
