/*
 * Serves reads from the front of a byte vector and appends writes to its end. Only reads move the
 * read position, so written bytes become readable after those already there.
 */
#include "support/memory_dos_file.h"

#include <algorithm>

#include "platform/file_error.h"

namespace kelvor::test {

int32_t MemoryDosFile::Read(uint8_t* buffer, int32_t count) {
  if (closed_) throw FileError("read from a closed file");
  const std::size_t left = content_.size() - read_position_;
  const std::size_t take = std::min(left, static_cast<std::size_t>(std::max(count, 0)));
  // With failures from 100 and the position at 90, taking 10 bytes passes; taking 11 throws and
  // leaves the position at 90. A read at the end takes nothing and passes.
  if (fail_reads_from_ && take > 0 &&
      read_position_ + take > static_cast<std::size_t>(*fail_reads_from_)) {
    throw FileError("read error in the data file");
  }
  std::copy_n(content_.begin() + static_cast<std::ptrdiff_t>(read_position_), take, buffer);
  read_position_ += take;
  return static_cast<int32_t>(take);
}

void MemoryDosFile::Write(const uint8_t* buffer, int32_t count) {
  if (closed_) throw FileError("write to a closed file");
  std::size_t fits = static_cast<std::size_t>(std::max(count, 0));
  if (size_limit_) {
    const std::size_t room = static_cast<std::size_t>(*size_limit_) - content_.size();
    fits = std::min(fits, room);
  }
  content_.insert(content_.end(), buffer, buffer + fits);
  if (fits < static_cast<std::size_t>(std::max(count, 0))) {
    throw FileError("disk full: short write to the data file");
  }
}

}  // namespace kelvor::test
