// The Opus control file "KELVOR.CTL", read from a real directory through the DOS services:
// whatever it holds, the file list keeps its limits and its names are in capitals, and the run is
// ended as a usage error only when the file names more than the list holds.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string_view>

#include "fuzz_support.h"
#include "fuzz_temporary_directory.h"
#include "platform/console.h"
#include "machine/dos/dos_services.h"
#include "session/control_file.h"
#include "session/run_ended.h"
#include "session/startup.h"
#include "records/session_settings.h"

using kelvor::fuzz::DiscardingConsole;
using kelvor::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::filesystem::path& directory = kelvor::fuzz::ProcessDirectory().Path();
  {
    std::ofstream file(directory / "KELVOR.CTL", std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  DiscardingConsole console;
  kelvor::DosServices dos(console, {}, directory, [] {});
  kelvor::SessionSettings settings;
  // A command-line /B given before the file: the file's BAUD must not replace it.
  settings.BaudRate = 9600;
  try {
    kelvor::ReadControlFile(dos, settings);
  } catch (const kelvor::RunEnded& ended) {
    Require(ended.Status() == kelvor::kUsageErrorStatus &&
            settings.FileCount == kelvor::kMaxFileListEntries);
  }
  Require(settings.BaudRate == 9600);
  Require(settings.FileCount >= 0 && settings.FileCount <= kelvor::kMaxFileListEntries);
  for (int i = 0; i < settings.FileCount; ++i) {
    const std::string& entry = settings.FileList[static_cast<std::size_t>(i)];
    Require(entry.size() <= kelvor::kMaxFileListEntryLength);
    for (const char c : entry) Require(c < 'a' || c > 'z');
  }
  return 0;
}
