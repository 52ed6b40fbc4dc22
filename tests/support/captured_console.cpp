/*
 * Refuses or records console text; a refused write leaves the recording unchanged.
 */
#include "support/captured_console.h"

#include "platform/file_error.h"

namespace kelvor::test {

void CapturedConsole::Write(std::string_view text) {
  if (fail_) throw FileError("console: write failed");
  RecordingConsole::Write(text);
}

}  // namespace kelvor::test
