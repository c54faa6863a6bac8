// Large blocks for the program's largest tables: mapped memory, aligned to a
// large page and advised to use transparent huge pages.
#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "platform/memory.h"

namespace kelmot {

namespace {

size_t PageRounded(size_t bytes) {
  constexpr size_t kPage = 4096;
  return (bytes + kPage - 1) & ~(kPage - 1);
}

}  // namespace

void* AllocateLargeBlock(size_t bytes) {
  const size_t size = PageRounded(bytes);
  // Mapped with a large page to spare, then trimmed to the aligned part.
  void* mapped =
      mmap(nullptr, size + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto begin = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (begin + kLargePage - 1) & ~uintptr_t{kLargePage - 1};
  if (aligned > begin) munmap(mapped, aligned - begin);
  const uintptr_t end = begin + size + kLargePage;
  if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
  // A system without transparent huge pages refuses the advice, which
  // changes nothing.
  madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void FreeLargeBlock(void* block, size_t bytes) {
  munmap(block, PageRounded(bytes));
}

void KeepFreedMemory() {
  // The C library's defaults map every block of 128 KiB or more on its own
  // and unmap it when freed, and give the top of the heap back at 128 KiB
  // free; fixing both also ends its own raising of the first with use. The
  // largest tables bypass the heap (AllocateLargeBlock) and are not
  // affected.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

}  // namespace kelmot
