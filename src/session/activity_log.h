// The Opus activity log "KELVOR.LOG": one line per file whose transfer completed in this run.
#pragma once

#include <string_view>

#include "platform/dos.h"

namespace kelvor {

inline constexpr std::string_view kActivityLogName = "KELVOR.LOG";

// Creates the log empty, truncating the previous run's. A failure throws FileError.
void CreateActivityLog(Dos& dos);

// Appends one line, opening and closing the log around it so that the line is on disk as soon as
// the file it records is done. A failure throws FileError.
void AppendLogLine(Dos& dos, std::string_view text);

}  // namespace kelvor
