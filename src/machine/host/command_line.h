// The Linux side of the command line: long options in front of the DOS-style arguments.
//
// They are read from the first argument on and end at the first argument that does not begin
// with "-" (or at "--" alone, which is dropped); "-h" counts as "--help", and any other argument
// there that begins with a single "-" is a usage error. What remains goes to
// the program as its DOS command line, untouched. "--com1=LINE" to "--com4=LINE" and "--fossil"
// stand for the environment variables KELVOR_COM1 to KELVOR_COM4 and KELVOR_FOSSIL=1 and win
// over them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "machine/host/host_platform.h"

namespace kelvor {

struct CommandLine {
  enum class Action { Run, Help, Version, UsageError };
  Action What = Action::Run;
  // For a usage error: what was wrong, without the "kelvor: " in front.
  std::string Error;
  // Environment variables the options set, by name.
  std::map<std::string, std::string> Variables;
  // The DOS-style arguments that follow the long options.
  std::vector<std::string> DosArguments;
  // --keep-names: announced names are stored as sent.
  bool KeepNames = false;
  // -q/--quiet 0, -v/--verbose 2, else 1 (the last one given counts).
  int8_t Verbosity = 1;
};

CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The text of --help and of --version, each ending with a line feed.
std::string UsageText();
// The path of the installed README that the usage text names.
std::string InstalledReadme();
std::string VersionText();
// The two lines that follow a usage error's reason on standard error.
std::string UsageErrorText(const std::string& error);

// `environment` with the variables of the long options in front of its own.
HostEnvironment WithVariables(HostEnvironment environment,
                              std::map<std::string, std::string> variables);

}  // namespace kelvor
