// A console that keeps what a simulated program writes, its reasons apart from its texts: for
// transcripts, the soak's judgements and the tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace kelvor::sim {

class RecordingConsole : public Console {
 public:
  void Write(std::string_view text) override { text_ += text; }
  void Reason(std::string_view text) override { reasons_.emplace_back(text); }

  // Everything written so far, line ends included.
  const std::string& Text() const { return text_; }
  void Clear() { text_.clear(); }
  // The reasons given so far, one per failure.
  const std::vector<std::string>& Reasons() const { return reasons_; }

 private:
  std::string text_;
  std::vector<std::string> reasons_;
};

}  // namespace kelvor::sim
