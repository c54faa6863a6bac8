// Memory for the program's largest tables.
#ifndef KELMOT_PLATFORM_MEMORY_H_
#define KELMOT_PLATFORM_MEMORY_H_

#include <cstddef>

namespace kelmot {

// The size of a large page, and the alignment that lets a block use them.
inline constexpr size_t kLargePage = size_t{2} << 20;

// Asks the system to back the whole large pages within [data, data + size)
// with large pages: one page fault and one translation entry where small pages
// take 512. A hint only: where the system gives none, nothing changes.
void AdviseLargePages(void* data, size_t size);

}  // namespace kelmot

#endif  // KELMOT_PLATFORM_MEMORY_H_
