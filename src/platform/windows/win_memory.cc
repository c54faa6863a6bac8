// Large pages for the program's largest tables: not asked for on Windows,
// where they need a privilege (SeLockMemoryPrivilege) that users seldom hold.
#include "platform/memory.h"

namespace kelmot {

void AdviseLargePages(void*, size_t) {}

}  // namespace kelmot
