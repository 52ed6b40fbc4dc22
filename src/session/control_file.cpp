#include "session/control_file.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/run_ended.h"
#include "session/startup.h"
#include "session/text_routines.h"

namespace kelvor {

namespace {

// Characters of a line beyond this are dropped.
constexpr std::size_t kMaxLineLength = 255;

// A SEND or GET line: an entry of the list, or one `left_out` holds when the list is full.
void AddFileListEntry(SessionSettings& settings, const std::string& value, bool receive,
                      std::vector<std::string>& left_out) {
  if (AppendToFileList(settings, value)) {
    settings.ReceiveMode = receive;
  } else {
    left_out.push_back(value);
  }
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
  std::vector<std::string> left_out;
  for (std::string line : SplitTextLines(*text)) {
    if (line.size() > kMaxLineLength) line.resize(kMaxLineLength);
    const auto blank = line.find(' ');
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
      AddFileListEntry(settings, value, false, left_out);
    } else if (keyword == "GET") {
      AddFileListEntry(settings, value, true, left_out);
    }
    // "TIME" is known to Opus but means nothing here; anything else is passed over.
  }
  if (!left_out.empty()) {
    // Before anything is opened or logged: a run that did a part of what the file asks and
    // ended with success would hide the rest.
    dos.GetConsole().Reason(std::string(kControlFileName) + " names " +
                            std::to_string(settings.FileCount + left_out.size()) +
                            " files in its SEND and GET lines, more than the " +
                            std::to_string(kMaxFileListEntries) +
                            " a run takes; left out would be: " + ListOfNames(left_out) +
                            "; nothing is done");
    throw RunEnded(kUsageErrorStatus);
  }
}

}  // namespace kelvor
