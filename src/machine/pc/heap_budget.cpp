/*
 * Charges each block's requested size to a byte budget and keeps the block in a map that owns its
 * memory until a matching free.
 */
#include "machine/pc/heap_budget.h"

#include <stdexcept>
#include <string>

namespace kelvor {

uint8_t* HeapBudget::Allocate(uint16_t size) {
  if (size > LargestFreeBlock()) return nullptr;
  // A zero-byte block still needs an address of its own to be freed by.
  auto memory = std::make_unique<uint8_t[]>(size == 0 ? 1 : size);
  // Taken before the move below empties `memory`.
  uint8_t* address = memory.get();
  blocks_.emplace(address, Block{std::move(memory), size});
  in_use_ += size;
  return address;
}

void HeapBudget::Free(uint8_t* block, uint16_t size) {
  const auto found = blocks_.find(block);
  if (found == blocks_.end())
    throw std::logic_error("heap: free of a block that was not allocated");
  if (found->second.Size != size) {
    throw std::logic_error("heap: block of " + std::to_string(found->second.Size) +
                           " bytes freed as " + std::to_string(size));
  }
  // Both checks come first, so a refused free leaves count and map unchanged.
  in_use_ -= size;
  blocks_.erase(found);
}

}  // namespace kelvor
