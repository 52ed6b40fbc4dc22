// The Opus control file "KELVOR.CTL": under Opus the port, the line speed, the direction of the
// transfer and the list of files come from it rather than from the command line.
#pragma once

#include "platform/dos/dos.h"
#include "session/session_settings.h"

namespace kelvor {

// Reads "KELVOR.CTL" from the current directory into `settings` (a valid "/P" or "/B" given
// before it wins over the file's values). Returns false when the file cannot be opened: the
// message has then been written and the run must end at once with exit status 1, without the
// closing lines. A read error inside the file throws FileError.
bool ReadControlFile(Dos& dos, SessionSettings& settings);

}  // namespace kelvor
