// The receiving side of a session: settles the name (from the batch header or the file list),
// decides whether an existing file may be replaced, receives the file with the protocol, logs it
// and closes it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "session/session_context.h"

namespace kelvor {

struct ReceivedName {
  std::string Path;     // the name to create
  bool Shaped = false;  // placed in the start directory in 8.3 form
};

// Turns a name announced in a batch header into the name to create. A name whose first dot is
// among its first nine characters is cut to 8.3 form (blanks in the base become '_') and placed
// in the start directory; any other name stays as received, upper-cased, in the current
// directory. The name comes from the line, so it is kept from leaving that directory: only its
// last component counts (drive and directories are dropped), and a name with nothing left, one
// that comes out as "." or "..", or one with a NUL byte is refused (nothing). With `keep_names`
// the last component is kept as sent, letter case and all, and placed in the start directory.
std::optional<ReceivedName> ShapeReceivedName(std::string_view raw,
                                              std::string_view start_directory,
                                              bool keep_names = false);

// Receives one file into the name of the session.
void ReceiveSessionFile(SessionContext& session);

}  // namespace kelvor
