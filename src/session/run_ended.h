// Ends the run at once with a given exit status and without the closing lines. A start-up step
// that must end the program itself (the Opus control file that is missing) throws it; only
// Program::Run catches it, runs the termination handlers and returns the status. It is not a
// std::exception, so that no catch-all for errors swallows it on the way up.
#pragma once

namespace kelvor {

class RunEnded {
 public:
  explicit RunEnded(int status) : status_(status) {}
  int Status() const { return status_; }

 private:
  int status_;
};

}  // namespace kelvor
