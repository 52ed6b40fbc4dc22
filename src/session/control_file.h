// The Opus control file "KELVOR.CTL": under Opus the port, the line speed, the direction of the
// transfer and the list of files come from it rather than from the command line.
#pragma once

#include <string_view>

#include "platform/dos.h"
#include "records/session_settings.h"

namespace kelvor {

inline constexpr std::string_view kControlFileName = "KELVOR.CTL";

// Reads "KELVOR.CTL" from the current directory into `settings` (a valid "/P" or "/B" given
// before it wins over the file's values). When the file cannot be opened it writes its message
// and throws RunEnded with exit status 1: the run ends at once, without the closing lines. More
// SEND and GET lines than the file list holds is a usage error: a reason names what would be left
// out, and RunEnded with kUsageErrorStatus ends the run before anything is done. A read error
// inside the file throws FileError.
void ReadControlFile(Dos& dos, SessionSettings& settings);

// Appends an entry to the file list, cut to kMaxFileListEntryLength characters; false when the
// list is full. The control file's SEND and GET lines and the command line's names fill it.
bool AppendToFileList(SessionSettings& settings, std::string_view entry);

}  // namespace kelvor
