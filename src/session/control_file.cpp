/*
 * Turns the control file's lines into session settings, leaving a port or rate that is already
 * nonzero as it is. ReadControlFile empties the file list first, then passes SEND and GET values
 * through AppendToFileList, which enforces the length and count limits. Names appended before the
 * read are therefore lost.
 */
#include "session/control_file.h"

#include <optional>
#include <string>
#include <string_view>

#include "session/run_ended.h"
#include "session/text_routines.h"

namespace kelvor {

namespace {

// Characters of a line beyond this are dropped.
constexpr std::size_t kMaxLineLength = 255;

// A refused entry leaves the direction alone, so the last entry accepted decides it for the whole
// list.
void AddFileListEntry(SessionSettings& settings, const std::string& value, bool receive) {
  if (AppendToFileList(settings, value)) settings.ReceiveMode = receive;
}

}  // namespace

bool AppendToFileList(SessionSettings& settings, std::string_view entry) {
  if (settings.FileCount >= kMaxFileListEntries) return false;
  settings.FileList[static_cast<std::size_t>(settings.FileCount)] =
      std::string(entry.substr(0, kMaxFileListEntryLength));
  ++settings.FileCount;
  return true;
}

void ReadControlFile(Dos& dos, SessionSettings& settings) {
  const std::optional<std::string> text = dos.ReadTextFile(kControlFileName);
  if (!text) {
    Console& console = dos.GetConsole();
    console.WriteLine("KELVOR.CTL Does Not Exist.  Opus file transmission aborted.");
    console.WriteLine();
    throw RunEnded(1);
  }

  settings.FileCount = 0;
  for (std::string line : SplitTextLines(*text)) {
    if (line.size() > kMaxLineLength) line.resize(kMaxLineLength);
    const auto blank = line.find(' ');
    // A line without a blank is skipped; the split is at the first blank, so "send a.txt b.txt"
    // yields the single entry "A.TXT B.TXT".
    if (blank == std::string::npos) continue;
    const std::string keyword = UpperCase(line.substr(0, blank));
    const std::string value = UpperCase(line.substr(blank + 1));
    if (keyword == "PORT") {
      const ParsedNumber number = ParseNumber(value);
      if (number.Ok && settings.Port == 0) {
        settings.Port = LowWord(number.Value);
      }
    } else if (keyword == "BAUD") {
      const ParsedNumber number = ParseNumber(value);
      if (number.Ok && settings.BaudRate == 0) settings.BaudRate = number.Value;
    } else if (keyword == "SEND") {
      AddFileListEntry(settings, value, false);
    } else if (keyword == "GET") {
      AddFileListEntry(settings, value, true);
    }
    // "TIME" is known to Opus but means nothing here; anything else is passed over.
  }
}

}  // namespace kelvor
