// The comparisons: forward (source against destination list) and backward
// (destination list against source), building a pair's copylist and dellist.
#ifndef KELMOT_SCAN_COMPARE_H_
#define KELMOT_SCAN_COMPARE_H_

#include <string_view>

#include "backupset/backupset.h"
#include "backupset/filerec.h"

namespace kelmot {

// Looks up keys given in ascending order in a sorted list, walking it once:
// one key comparison per entry passed over instead of a binary search per key.
// The list must not change while the cursor is in use.
class KeyCursor {
 public:
  explicit KeyCursor(filerec& list) : list_(list), count_(list.Count()) {}
  // The record under `key`, or nullptr; `key` must not sort before the key of
  // the previous call.
  fileinfo* Find(std::string_view key) {
    while (next_ < count_) {
      int c = CompareKeys(list_.Key(next_), key);
      if (c > 0) return nullptr;
      if (c == 0) return list_.Record(next_);
      ++next_;
    }
    return nullptr;
  }

 private:
  filerec& list_;
  int count_;
  int next_ = 0;
};

// True when `d` (a destination record) describes the file of `s`: a classic
// record of an older set file that does so takes the exact fields of `s`, so
// that the next save stores them, and nothing is copied.
bool SameFile(const fileinfo& s, fileinfo* d);

// Records one difference: sets the record's action, adds (key, record) to
// `list`, logs `log_text` followed by the key at `level`, and counts it.
void RecordDifference(filerec& list, std::string_view key, fileinfo* record, uint8_t action,
                      const char* log_text, int32_t level, int32_t* counter);

// Builds pair n's copylist from its srcfiles and dstfiles (NewerFile policy).
void Compare(int n);

// Adds pair n's destination-only files to its copylist or dellist (ExistFile
// policy). Makes no decision when the pair's source scan was incomplete.
void BCompare(int n);

// Says once (log, console unless errors are hidden) that the pair's source
// could not be read completely, so its destination-only files are left as
// they are, and marks the run failed.
void ReportDestinationOnlyLeft(const tslot1& pair);

}  // namespace kelmot

#endif  // KELMOT_SCAN_COMPARE_H_
