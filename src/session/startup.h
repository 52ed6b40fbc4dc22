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
inline constexpr int kMaxArguments = 20;
inline constexpr std::size_t kMaxArgumentLength = 255;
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
};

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

// Up to 20 arguments: one per non-blank line of KELVOR.DAT when that file opens (the command line
// is then not looked at), else the command line's.
std::vector<std::string> ReadArguments(Dos& dos);

// The arguments an argument file's text holds, by the rules of ReadArguments.
std::vector<std::string> ArgumentsFromText(std::string_view text);

void WriteBanner(Console& console);

// The usage text, after a wait for one key.
void ShowHelp(Dos& dos);

// Whether "/?" is among the options (the arguments before the first file name): the user asks
// for the help screen, which a run without arguments shows, instead of a transfer.
bool AsksForHelp(const std::vector<std::string>& arguments);

// Runs the option chain over the arguments that begin with "/", reporting invalid values, and
// returns the index of the first file name (the argument count when there is none).
std::size_t ParseOptions(const std::vector<std::string>& arguments, SessionSettings& settings,
                         Console& console);

// Appends arguments[first..] to the file list, in capitals, each cut to 80 characters, while
// there is room for 40 entries.
void AppendFileNames(const std::vector<std::string>& arguments, std::size_t first,
                     SessionSettings& settings);

// Port 1, the UART's rate or 2400 bit/s, block size 255, and only the first file of a single
// transfer.
void ApplyDefaults(SessionSettings& settings,
                   const std::function<int32_t(PortNumber)>& detect_baud_rate);

// The closing lines; returns the exit status they announce.
int FinishRun(const TransferState& transfer, Console& console);

}  // namespace kelvor
