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
  // Placed in the start directory in 8.3 form; under --keep-names, only when the name lost the
  // directory part it was announced with (stored otherwise as it was sent).
  bool Shaped = false;
};

// The characters of a name as a batch header announced it, read in the name's own encoding: a
// name that is well-formed UTF-8 is UTF-8 (a Linux peer's); any other is a DOS peer's in code page
// 437, a character a byte. A UTF-8 name that the header's limit cut inside its last letter is
// UTF-8 without that letter.
std::u32string AnnouncedCharacters(std::string_view raw);

// Whether an announced name holds a character that acts as a control in its own encoding, or
// that would not show as it is spelt (IsUnprintable): bytes below 20h and DEL always; the C1
// controls only as UTF-8 characters (U+0080 to U+009F), since in a DOS name the bytes 80h to 9Fh
// are letters (9Ah is "Ü"), and a lone byte of that range is never part of a UTF-8 name.
bool AnnouncedNameHoldsControl(std::string_view raw);

// Turns a name announced in a batch header into the name to create, in UTF-8 (a DOS name's
// letters become their UTF-8 form: "M", 9Ah, "LLER.TXT" is MÜLLER.TXT). A name whose first dot is
// among its first nine characters is cut to 8.3 form (blanks in the base become '_') and placed
// in the start directory; any other name stays as received, upper-cased, in the current
// directory. Positions and lengths count characters, never bytes of their UTF-8 form. The name comes from the line, so it is kept from leaving that directory: only its
// last component counts (drive and directories are dropped), and a name with nothing left, one
// that comes out as "." or "..", or one with a NUL byte is refused (nothing). With `keep_names`
// the last component is kept as sent, letter case and all, and placed in the start directory.
std::optional<ReceivedName> ShapeReceivedName(std::string_view raw,
                                              std::string_view start_directory,
                                              bool keep_names = false);

// Receives one file into the name of the session.
void ReceiveSessionFile(SessionContext& session);

}  // namespace kelvor
