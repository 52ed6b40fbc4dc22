// A console that keeps what the program writes, for transcript tests, and that can be made to
// fail like a closed terminal or a full disk.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace kelvor::test {

class CapturedConsole : public Console {
 public:
  // Appends the text, or throws FileError once failing writes are switched on.
  void Write(std::string_view text) override;

  void Reason(std::string_view text) override { reasons_.emplace_back(text); }

  // Everything written so far, line ends included.
  const std::string& Text() const { return text_; }
  void Clear() { text_.clear(); }

  void FailWrites(bool fail = true) { fail_ = fail; }

  // The reasons given so far, one per failure.
  const std::vector<std::string>& Reasons() const { return reasons_; }

 private:
  std::string text_;
  std::vector<std::string> reasons_;
  bool fail_ = false;
};

}  // namespace kelvor::test
