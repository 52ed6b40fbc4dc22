// A data file held in memory, for runs that should not touch the disk; it can be made to fail a
// read or to run out of room like a full disk.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/dos.h"

namespace kelvor::test {

class MemoryDosFile : public DosFile {
 public:
  MemoryDosFile() = default;
  explicit MemoryDosFile(std::vector<uint8_t> content) : content_(std::move(content)) {}

  int32_t Read(uint8_t* buffer, int32_t count) override;
  void Write(const uint8_t* buffer, int32_t count) override;
  int32_t Size() override { return static_cast<int32_t>(content_.size()); }
  void Close() override { closed_ = true; }

  const std::vector<uint8_t>& Content() const { return content_; }
  bool Closed() const { return closed_; }

  // Reads that would go past `offset` throw FileError.
  void FailReadsFrom(int32_t offset) { fail_reads_from_ = offset; }
  // The file holds at most `bytes`: a write that does not fit stores what fits, then throws.
  void LimitSize(int32_t bytes) { size_limit_ = bytes; }

 private:
  std::vector<uint8_t> content_;
  std::size_t read_position_ = 0;
  bool closed_ = false;
  std::optional<int32_t> fail_reads_from_;
  std::optional<int32_t> size_limit_;
};

}  // namespace kelvor::test
