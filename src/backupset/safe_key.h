// Which names may stand as keys of a pair's file lists.
#ifndef KELMOT_BACKUPSET_SAFE_KEY_H_
#define KELMOT_BACKUPSET_SAFE_KEY_H_

#include <string_view>

namespace kelmot {

// True for a relative path that stays inside the root it is relative to: not
// empty, not absolute, and no empty, "." or ".." component. Keys made by a scan
// always are; a set file may hold anything, so the loader, the copier and the
// deletion run check.
bool IsSafeKey(std::string_view key);

}  // namespace kelmot

#endif  // KELMOT_BACKUPSET_SAFE_KEY_H_
