// The console of the host program: standard output, written through at once (the status line is
// rewritten in place and must show while a block is on its way). Line ends are written as the
// program gives them, CR LF.
#pragma once

#include <string_view>

#include "platform/console.h"

namespace kelvor {

class HostConsole : public Console {
 public:
  explicit HostConsole(int fd = 1) : fd_(fd) {}

  // A failed write (a closed pipe, a full disk) throws FileError. The first failure is also noted
  // on standard error, the only place left to say it.
  void Write(std::string_view text) override;

 private:
  int fd_;
  bool failed_ = false;
};

}  // namespace kelvor
