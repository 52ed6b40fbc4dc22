// Standard input and output as a line's endpoint: what BBS software and terminal programs hand
// to an external transfer protocol. Both are made non-blocking for the run and given back as
// they were; their terminal settings, if they are a terminal, stay as the caller made them.
#pragma once

#include <string>

#include "machine/host/fault_restore.h"
#include "machine/host/line_endpoint.h"

namespace kelvor {

class StdioEndpoint final : public LineEndpoint {
 public:
  StdioEndpoint(int input_fd = 0, int output_fd = 1);
  ~StdioEndpoint() override;
  StdioEndpoint(const StdioEndpoint&) = delete;
  StdioEndpoint& operator=(const StdioEndpoint&) = delete;

  int InputFd() const override { return input_fd_; }
  int OutputFd() const override { return output_fd_; }
  void Release(bool promptly) override;
  // Why the streams could not be made non-blocking, or empty when they were: a blocking
  // descriptor would hold the whole machine in a read or a write.
  const std::string& Failure() const { return failure_; }

 private:
  int input_fd_;
  int output_fd_;
  int input_flags_;
  int output_flags_;
  bool released_ = false;
  std::string failure_;
  // The flags as found, for a fault to put back.
  FaultRestore fault_input_;
  FaultRestore fault_output_;
};

}  // namespace kelvor
