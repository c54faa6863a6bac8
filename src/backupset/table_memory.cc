#include "backupset/table_memory.h"

#include <new>

#include "platform/memory.h"

namespace kelmot {

void* AllocateTable(size_t bytes) {
  if (bytes < kLargePage) return ::operator new(bytes);
  void* block = ::operator new (bytes, std::align_val_t{kLargePage});
  AdviseLargePages(block, bytes);
  return block;
}

void FreeTable(void* block, size_t bytes) {
  if (block == nullptr) return;
  if (bytes < kLargePage) {
    ::operator delete(block, bytes);
  } else {
    ::operator delete (block, bytes, std::align_val_t{kLargePage});
  }
}

}  // namespace kelmot
