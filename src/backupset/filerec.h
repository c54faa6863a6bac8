// filerec: a file list sorted by key, keys compared without regard to letter
// case (Unicode simple case folding on UTF-8; bytes that are not valid UTF-8
// compare as themselves).
//
// Adding a key equal (ignoring case) to one already present adds no entry: the
// existing entry keeps its key text and its place, and takes the new record.
//
// Ownership: an owning list (srcfiles, dstfiles, a scan result) owns its
// records, which it allocates with NewRecord(), and its key texts, which Add()
// copies. A view (copylist, dellist) owns neither: it refers to the records and
// key texts of an owning list, which must outlive it. A displaced or deleted
// record stays valid as long as its owning list lives.
//
// Cost: Add, Find and Remove are O(log n) amortised, also when keys arrive in
// no particular order (unsorted additions are kept aside and merged in one
// sort when the list is next read in order); Count, Key, Record, IndexOf and
// iteration may merge first.
#ifndef KELMOT_BACKUPSET_FILEREC_H_
#define KELMOT_BACKUPSET_FILEREC_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backupset/fileinfo.h"

namespace kelmot {

// <0, 0, >0 as a sorts before, equal to, or after b, ignoring letter case.
int CompareKeys(std::string_view a, std::string_view b);

class filerec {
 public:
  enum Kind { kOwning, kView };
  explicit filerec(Kind kind = kOwning);
  ~filerec();
  filerec(const filerec&) = delete;
  filerec& operator=(const filerec&) = delete;

  bool owning() const { return kind_ == kOwning; }

  // A new record owned by this (owning) list, holding a copy of `value`.
  fileinfo* NewRecord(const fileinfo& value);

  // Adds (key, record) by the rule above. An owning list copies the key text;
  // a view keeps `key` as given (it must live as long as the view).
  void Add(std::string_view key, fileinfo* record);

  // The record under `key` (ignoring case), or nullptr.
  fileinfo* Find(std::string_view key);
  // Removes the entry under `key`; false when there is none. The record is not
  // freed.
  bool Remove(std::string_view key);

  int Count();
  std::string_view Key(int index);
  fileinfo* Record(int index);
  int IndexOf(std::string_view key);  // -1 when absent
  void Delete(int index);             // the record is not freed

 private:
  struct Entry {
    std::string_view key;
    fileinfo* record;  // nullptr: removed
  };
  void Merge();                      // folds pending_ and removals into entries_
  std::string_view StoreKey(std::string_view key);
  long Lower(std::string_view key);  // first index in entries_ not less than key

  Kind kind_;
  std::vector<Entry> entries_;   // sorted, unique keys
  std::vector<Entry> pending_;   // unsorted additions, oldest first
  size_t removed_ = 0;           // entries_ with record == nullptr
  std::deque<fileinfo> records_;               // owning lists only
  std::vector<std::unique_ptr<char[]>> arena_;  // key texts of owning lists
  size_t arena_left_ = 0;
  char* arena_next_ = nullptr;
};

}  // namespace kelmot

#endif  // KELMOT_BACKUPSET_FILEREC_H_
