// A sorted file list's entries looked up by their keys' exact bytes, without
// sorting anything: what the comparisons use to find, in one pass over an
// unsorted scan, that nothing changed.
#ifndef KELMOT_SCAN_EXACT_KEYS_H_
#define KELMOT_SCAN_EXACT_KEYS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "backupset/filerec.h"

namespace kelmot {

// The entries of a sorted list by their keys' exact bytes: an open-addressing
// table of list indexes, half full at most.
class ExactKeys {
 public:
  // Reads every key of `list`, which leaves it in order.
  explicit ExactKeys(filerec& list) : list_(list) {
    int count = list.Count();
    size_t size = 16;
    while (size < 2 * static_cast<size_t>(count)) size *= 2;
    slots_.assign(size, 0);
    for (int i = 0; i < count; ++i) {
      size_t at = Hash(list.Key(i));
      while (slots_[at] != 0) at = (at + 1) & (size - 1);
      slots_[at] = static_cast<uint32_t>(i) + 1;
    }
  }
  // The record under exactly the bytes of `key`, or nullptr. Only reads, as
  // long as the list is not changed: threads may look up side by side.
  fileinfo* Find(std::string_view key) const {
    for (size_t at = Hash(key); slots_[at] != 0; at = (at + 1) & (slots_.size() - 1)) {
      int index = static_cast<int>(slots_[at] - 1);
      if (list_.KeyIs(index, key)) return list_.RecordAt(index);
    }
    return nullptr;
  }

 private:
  size_t Hash(std::string_view key) const {
    return std::hash<std::string_view>()(key) & (slots_.size() - 1);
  }

  filerec& list_;
  std::vector<uint32_t> slots_;  // list index + 1; 0: empty
};

}  // namespace kelmot

#endif  // KELMOT_SCAN_EXACT_KEYS_H_
