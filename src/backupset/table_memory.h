// Blocks for a file list's tables: its key text, its entries and its
// records. A block of a large page or more comes straight from the system
// (AllocateLargeBlock): aligned, backed by large pages where the system allows
// (filling the tables of ten million keys in small pages took millions of page
// faults, a third of the time of loading such a set file), and given back at
// once when freed.
#ifndef KELMOT_BACKUPSET_TABLE_MEMORY_H_
#define KELMOT_BACKUPSET_TABLE_MEMORY_H_

#include <cstddef>

namespace kelmot {

// `bytes` of uninitialised memory; throws std::bad_alloc when there is none.
void* AllocateTable(size_t bytes);
// Frees a block of AllocateTable(bytes).
void FreeTable(void* block, size_t bytes);

// An allocator for the standard containers that takes its blocks from
// AllocateTable.
template <typename T>
struct TableAllocator {
  using value_type = T;
  TableAllocator() = default;
  template <typename U>
  TableAllocator(const TableAllocator<U>&) {}  // NOLINT: converting, as allocators are
  T* allocate(size_t n) { return static_cast<T*>(AllocateTable(n * sizeof(T))); }
  void deallocate(T* p, size_t n) { FreeTable(p, n * sizeof(T)); }
  template <typename U>
  bool operator==(const TableAllocator<U>&) const {
    return true;
  }
};

}  // namespace kelmot

#endif  // KELMOT_BACKUPSET_TABLE_MEMORY_H_
