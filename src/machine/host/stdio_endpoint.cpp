/*
 * Saves the flags of two descriptors, registers them for a fault to put back, then adds
 * O_NONBLOCK; a failure is kept as text, and Release undoes the change once.
 */
#include "machine/host/stdio_endpoint.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace kelvor {

StdioEndpoint::StdioEndpoint(int input_fd, int output_fd)
    : input_fd_(input_fd),
      output_fd_(output_fd),
      input_flags_(::fcntl(input_fd, F_GETFL)),
      output_flags_(::fcntl(output_fd, F_GETFL)) {
  // Both flag sets were read before either descriptor is changed, so neither holds our O_NONBLOCK
  // even when the two share one open file.
  if (input_flags_ >= 0) fault_input_.KeepFlags(input_fd_, input_flags_);
  if (output_flags_ >= 0) fault_output_.KeepFlags(output_fd_, output_flags_);
  if (input_flags_ < 0 || output_flags_ < 0 ||
      ::fcntl(input_fd_, F_SETFL, input_flags_ | O_NONBLOCK) != 0 ||
      ::fcntl(output_fd_, F_SETFL, output_flags_ | O_NONBLOCK) != 0) {
    failure_ = std::string("cannot make the standard streams non-blocking: ") +
               std::strerror(errno);
  }
}

StdioEndpoint::~StdioEndpoint() {
  Release(false);
}

void StdioEndpoint::Release(bool) {
  // The destructor calls this again after an explicit release; flags the caller has set since must
  // stay.
  if (released_) return;
  released_ = true;
  // Output first: when both are one open file, its flags as found are the input's.
  if (output_flags_ >= 0) ::fcntl(output_fd_, F_SETFL, output_flags_);
  if (input_flags_ >= 0) ::fcntl(input_fd_, F_SETFL, input_flags_);
  // Dropped only after the flags are back, so a fault during the restore is still covered.
  fault_output_.Forget();
  fault_input_.Forget();
}

}  // namespace kelvor
