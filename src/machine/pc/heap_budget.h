// The program's heap as DOS leaves it to a real-mode program: a fixed budget of bytes. It keeps
// every block it hands out, so that a test can see that a run gave everything back, and it
// refuses a free that does not match an allocation instead of corrupting anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

namespace kelvor {

class HeapBudget {
 public:
  explicit HeapBudget(uint32_t bytes) : budget_(bytes) {}

  // The largest block that could be allocated now. The budget is one free block: blocks are
  // real host memory, so there is no fragmentation to model.
  uint32_t LargestFreeBlock() const { return in_use_ >= budget_ ? 0 : budget_ - in_use_; }
  // A block of `size` bytes, or null when it does not fit.
  uint8_t* Allocate(uint16_t size);
  // Gives back a block. Throws std::logic_error when `block` was not allocated here or `size` is
  // not the size it was allocated with.
  void Free(uint8_t* block, uint16_t size);

  uint32_t BytesInUse() const { return in_use_; }
  size_t BlocksInUse() const { return blocks_.size(); }

 private:
  struct Block {
    std::unique_ptr<uint8_t[]> Memory;
    uint16_t Size;
  };

  uint32_t budget_;
  uint32_t in_use_ = 0;
  std::map<const uint8_t*, Block> blocks_;
};

}  // namespace kelvor
