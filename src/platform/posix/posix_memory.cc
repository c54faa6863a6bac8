// Large pages for the program's largest tables (transparent huge pages).
#include <sys/mman.h>

#include <cstdint>

#include "platform/memory.h"

namespace kelmot {

void AdviseLargePages(void* data, size_t size) {
  const auto begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (begin + kLargePage - 1) & ~uintptr_t{kLargePage - 1};
  const uintptr_t end = (begin + size) & ~uintptr_t{kLargePage - 1};
  if (first >= end) return;
  // A system without transparent huge pages refuses the advice, which
  // changes nothing.
  madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace kelmot
