// One file's record in a file list, and the action codes of the comparisons.
#ifndef KELMOT_BACKUPSET_FILEINFO_H_
#define KELMOT_BACKUPSET_FILEINFO_H_

#include <cstdint>

namespace kelmot {

struct fileinfo {
  int32_t time = 0;    // last-write time, local, DOS date-time packing
  int32_t size = 0;    // size in bytes, low 32 bits, signed
  uint32_t attr = 0;   // attribute word
  uint8_t action = 0;  // meaningful only while the record is in a copy or deletion list
};

// Action codes: 0 to 3 copy source to destination, 4 and 5 copy destination to
// source, 6 deletes on the destination.
enum : uint8_t {
  actNewOnSource = 0,
  actChangedOnSource = 1,
  actAttrOnSource = 2,
  actOverwriteNewer = 3,
  actNewerToSource = 4,
  actDestOnlyToSource = 5,
  actDestOnlyDelete = 6,
};

inline bool CopiesToSource(uint8_t action) {
  return action == actNewerToSource || action == actDestOnlyToSource;
}

}  // namespace kelmot

#endif  // KELMOT_BACKUPSET_FILEINFO_H_
