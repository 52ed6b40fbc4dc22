// The argument file "KELVOR.DAT" and the option chain: whatever the file holds, the arguments keep
// their limits and the settings that start-up hands to the sessions are in range.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/console.h"
#include "records/session_settings.h"
#include "session/startup.h"

using kelvor::fuzz::DiscardingConsole;
using kelvor::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> left_out;
  const std::vector<std::string> arguments = kelvor::ArgumentsFromText(text, &left_out);
  Require(arguments.size() <= static_cast<std::size_t>(kelvor::kMaxArguments));
  Require(left_out.empty() || arguments.size() == static_cast<std::size_t>(kelvor::kMaxArguments));
  for (const std::string& argument : arguments) {
    Require(!argument.empty() && argument.size() <= kelvor::kMaxArgumentLength);
    Require(static_cast<unsigned char>(argument.front()) > ' ');
  }
  DiscardingConsole console;
  kelvor::SessionSettings settings;
  // No host entry is looked at: the file system is not the fuzzer's input.
  const std::size_t first = kelvor::FirstFileName(arguments, {});
  kelvor::ParseOptions(arguments, first, settings, console);
  Require(first <= arguments.size());
  for (std::size_t i = 0; i < first; ++i) {
    Require(arguments[i].front() == '/' && arguments[i].find('/', 1) == std::string::npos);
  }
  Require(settings.Port == 0 || (settings.Port >= 1 && settings.Port <= 4));
  Require(settings.BaudRate == 0 || (settings.BaudRate >= 300 && settings.BaudRate <= 115200));
  Require(settings.BlockSize == 0 || (settings.BlockSize >= 40 && settings.BlockSize <= 255));
  const std::vector<std::string> names_left_out =
      kelvor::AppendFileNames(arguments, first, settings);
  Require(static_cast<std::size_t>(settings.FileCount) + names_left_out.size() ==
          arguments.size() - first);
  kelvor::ApplyDefaults(settings, [](kelvor::PortNumber) { return 0; });
  Require(settings.Port >= 1 && settings.Port <= 4);
  Require(settings.BaudRate >= 300 && settings.BaudRate <= 115200);
  Require(settings.BlockSize >= 40 && settings.BlockSize <= 255);
  Require(settings.FileCount >= 0 && settings.FileCount <= kelvor::kMaxFileListEntries);
  for (int i = 0; i < settings.FileCount; ++i) {
    // Every name whole: the file's own limit of a line is the only cut.
    Require(settings.FileList[static_cast<std::size_t>(i)].size() ==
            arguments[first + static_cast<std::size_t>(i)].size());
  }
  Require(settings.BatchMode || settings.FileCount <= 1);
  return 0;
}
