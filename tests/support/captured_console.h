// A console that keeps what the program writes, for transcript tests, and that can be made to
// fail like a closed terminal or a full disk.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "machine/sim/recording_console.h"

namespace kelvor::test {

class CapturedConsole : public sim::RecordingConsole {
 public:
  // Appends the text, or throws FileError once failing writes are switched on.
  void Write(std::string_view text) override;

  void FailWrites(bool fail = true) { fail_ = fail; }

 private:
  bool fail_ = false;
};

}  // namespace kelvor::test
