// Indexes of a list's entries found by a hash of their text: an
// open-addressing table, half full at most. The caller hashes, and says
// which index matches; the table holds no text of its own.
#ifndef KELMOT_SCAN_INDEX_TABLE_H_
#define KELMOT_SCAN_INDEX_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace kelmot {

class IndexTable {
 public:
  static size_t Hash(std::string_view text) { return std::hash<std::string_view>()(text); }

  // Empties the table and makes room for `count` indexes.
  void Reset(size_t count) {
    size_t size = 16;
    while (size < 2 * count) size *= 2;
    slots_.assign(size, 0);
  }
  // Adds `index` (at least 0) under `hash`; at most the count given to Reset.
  void Insert(size_t hash, int index) {
    size_t at = hash & (slots_.size() - 1);
    while (slots_[at] != 0) at = (at + 1) & (slots_.size() - 1);
    slots_[at] = static_cast<uint32_t>(index) + 1;
  }
  // The first index under `hash` for which matches(index) is true, or -1.
  template <typename Matches>
  int Find(size_t hash, Matches&& matches) const {
    for (size_t at = hash & (slots_.size() - 1); slots_[at] != 0;
         at = (at + 1) & (slots_.size() - 1)) {
      const int index = static_cast<int>(slots_[at] - 1);
      if (matches(index)) return index;
    }
    return -1;
  }

 private:
  std::vector<uint32_t> slots_;  // index + 1; 0: empty
};

}  // namespace kelmot

#endif  // KELMOT_SCAN_INDEX_TABLE_H_
