// An unexpected file error: it ends the run with an error report and exit status 2.
#pragma once

#include <stdexcept>
#include <string>

namespace kelvor {

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kelvor
