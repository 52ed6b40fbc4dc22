/*
 * Writes pass straight to the output descriptor, without buffering or retries.
 */
#include "machine/host/line_endpoint.h"

#include <unistd.h>

namespace kelvor {

ssize_t LineEndpoint::Write(const uint8_t* bytes, size_t count) {
  return ::write(OutputFd(), bytes, count);
}

}  // namespace kelvor
