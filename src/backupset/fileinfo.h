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

// Action codes: 0 to 3 copy source to destination, 4, 5 and 7 copy destination
// to source, 6 deletes on the destination and 8 on the source. 9 and 10 mark
// the losing side of a conflict of the two-way sync, kept aside before the
// winner is copied.
enum : uint8_t {
  actNewOnSource = 0,
  actChangedOnSource = 1,
  actAttrOnSource = 2,
  actOverwriteNewer = 3,
  actNewerToSource = 4,
  actDestOnlyToSource = 5,
  actDestOnlyDelete = 6,
  // The two-way sync's copy of a destination file to the source; the record
  // is the destination file's as scanned in this run.
  actDestToSource = 7,
  actSourceDelete = 8,
  actKeepSource = 9,
  actKeepDestination = 10,
};

inline bool CopiesToSource(uint8_t action) {
  return action == actNewerToSource || action == actDestOnlyToSource || action == actDestToSource;
}

// Whether the record of a copy describes the file it copies from as this run
// scanned it (the copy is refused when that file changed since).
inline bool RecordIsOfCopiedFile(uint8_t action) {
  return action <= actOverwriteNewer || action == actDestToSource;
}

}  // namespace kelmot

#endif  // KELMOT_BACKUPSET_FILEINFO_H_
