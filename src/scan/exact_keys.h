// A sorted file list's entries looked up by their keys' exact bytes, without
// sorting anything: what the comparisons use to find, in one pass over an
// unsorted scan, that nothing changed.
#ifndef KELMOT_SCAN_EXACT_KEYS_H_
#define KELMOT_SCAN_EXACT_KEYS_H_

#include <string_view>

#include "backupset/filerec.h"
#include "scan/index_table.h"

namespace kelmot {

// The entries of a sorted list by their keys' exact bytes: an open-addressing
// table of list indexes, half full at most.
class ExactKeys {
 public:
  // Reads every key of `list`, which leaves it in order.
  explicit ExactKeys(filerec& list) : list_(list) {
    int count = list.Count();
    table_.Reset(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) table_.Insert(IndexTable::Hash(list.Key(i)), i);
  }
  // The record under exactly the bytes of `key`, or nullptr. Only reads, as
  // long as the list is not changed: threads may look up side by side.
  fileinfo* Find(std::string_view key) const {
    int index = table_.Find(IndexTable::Hash(key), [&](int i) { return list_.KeyIs(i, key); });
    return index < 0 ? nullptr : list_.RecordAt(index);
  }

 private:
  filerec& list_;
  IndexTable table_;
};

}  // namespace kelmot

#endif  // KELMOT_SCAN_EXACT_KEYS_H_
