/*
 * Takes table blocks from the heap or straight from the system, by size alone.
 */
#include "backupset/table_memory.h"

#include <new>

#include "platform/memory.h"

namespace kelmot {

void* AllocateTable(size_t bytes) {
  if (bytes < kLargePage) return ::operator new(bytes);
  return AllocateLargeBlock(bytes);
}

void FreeTable(void* block, size_t bytes) {
  if (block == nullptr) return;
  // Must mirror AllocateTable's test: nothing else records where the block came from.
  if (bytes < kLargePage) {
    ::operator delete(block);
  } else {
    FreeLargeBlock(block, bytes);
  }
}

}  // namespace kelmot
