// Memory for the program's largest tables.
#ifndef KELMOT_PLATFORM_MEMORY_H_
#define KELMOT_PLATFORM_MEMORY_H_

#include <cstddef>

namespace kelmot {

// The size of a large page, and the alignment that lets a block use them.
inline constexpr size_t kLargePage = size_t{2} << 20;

// A block of `bytes` (at least kLargePage) straight from the system, aligned
// to kLargePage and backed by large pages where the system gives them (one
// page fault where small pages take 512); throws std::bad_alloc when there is
// no memory. FreeLargeBlock gives it back to the system at once, so that a
// table that grew by doubling leaves no freed copies behind in the heap.
void* AllocateLargeBlock(size_t bytes);
void FreeLargeBlock(void* block, size_t bytes);

// Called once, before the run allocates: the heap keeps what one part of a
// run frees (a listing replayed, a batch of set-file lines added) for the
// next part, and serves blocks of up to 32 MiB itself, instead of giving
// them back to the system and taking fresh pages again, each page a fault.
// A no-op where the heap already works so.
void KeepFreedMemory();

}  // namespace kelmot

#endif  // KELMOT_PLATFORM_MEMORY_H_
