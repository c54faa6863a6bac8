// Large blocks for the program's largest tables. Large pages are not asked
// for on Windows, where they need a privilege (SeLockMemoryPrivilege) that
// users seldom hold: the blocks come from the heap.
#include <new>

#include "platform/memory.h"

namespace kelmot {

void* AllocateLargeBlock(size_t bytes) {
  return ::operator new(bytes);
}

void FreeLargeBlock(void* block, size_t) {
  ::operator delete(block);
}

void KeepFreedMemory() {
  // Nothing to set: the Windows heap has no such thresholds to fix.
}

}  // namespace kelmot
