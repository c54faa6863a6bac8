// filerec: a file list sorted by key. Keys are ordered without regard to
// letter case (Unicode simple case folding on UTF-8; bytes that are not valid
// UTF-8 compare as themselves); which keys name the same file is the platform's
// rule (platform/key_rule.h): on Linux only equal bytes, and keys that differ
// only in case stand side by side, ordered by their bytes; on Windows keys equal
// without regard to case.
//
// Adding a key equal (by that rule) to one already present adds no entry: the
// existing entry keeps its key text and its place, and takes the new record.
//
// Ownership: an owning list (srcfiles, dstfiles, a scan result) owns its
// records, which it allocates with NewRecord(). A view (copylist, dellist)
// refers to the records of an owning list, which must outlive it. Every list
// keeps its own copy of the key texts, except the names it shares with the
// list it borrows from (BorrowNamesFrom): that text stays valid for as long as
// either list lives. A displaced or deleted record stays valid as long as its
// owning list lives.
//
// Cost: Add, Find and Remove are O(log n) amortised when keys arrive in no
// particular order and are read afterwards (a scan, a hand-edited set file):
// unsorted additions are kept aside and sorted in one go when the list is next
// read. When additions and lookups alternate, the additions kept aside stay a
// small sorted run beside the main one, merged into it when it grows past
// about 4 * sqrt(n), so each operation costs O(log n + sqrt(n)) moves at worst.
// Count, Key, Record, IndexOf and Delete fold everything into one sorted run
// first (linear, once after a batch of changes); Delete itself is linear.
//
// Memory: a key is held as its directory part, stored once in a table, and
// its name; an entry takes 16 bytes, the name its length plus one (nothing
// when it is borrowed), and a record of an owning list 20 bytes. A directory enters the table when
// two keys added one after the other lie in it (a scan adds a directory's files together, a saved
// set file lists them together) and then takes its path twice (as written and case-folded) and 16
// bytes; a key added alone in its directory is stored whole instead.
#ifndef KELMOT_BACKUPSET_FILEREC_H_
#define KELMOT_BACKUPSET_FILEREC_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backupset/fileinfo.h"
#include "backupset/table_memory.h"

namespace kelmot {

// <0, 0, >0 as a sorts before, names the same file as, or sorts after b: the
// case-folded order, then (exact rule) the bytes.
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

  // Adds (key, record) by the rule above; the list copies the key text.
  void Add(std::string_view key, fileinfo* record);

  // Lets this list share the text of names with `lender` (a scan's list with
  // the stored list it is compared with, whose keys are mostly its own), from
  // here on: the text `lender` holds now stays allocated while this list
  // lives, even past `lender` itself. Once only, and not from a list that
  // borrows itself (AddLentKey then copies); `lender` must not be changed by
  // another thread meanwhile.
  void BorrowNamesFrom(const filerec& lender);
  // Add, where `key` is exactly the key at `index` of the lender (KeyIs; a
  // list in order): a new entry takes its name's text from the lender when
  // both keep the same part of the key as the name, and copies it otherwise.
  void AddLentKey(std::string_view key, fileinfo* record, int index);
  // Makes room for about `keys` additions in no particular order (a scan of
  // a tree whose stored list holds that many), so that the list does not
  // copy its table as it grows: a copy holds both tables at once.
  void ExpectAdditions(size_t keys);
  // First index in [from, to) (to -1: the end) of a list in order whose key
  // does not sort before `key`, or `to` when none. Only reads: several
  // threads may call it at once.
  int LowerBound(std::string_view key, int from, int to = -1) const;
  // The end of the entries from `from` on, of a list in order, whose keys lie
  // directly in the folder `dir` (ending in a separator, or empty for the
  // root): from `from` itself when its key does not. Only reads.
  int DirectoryRunEnd(int from, std::string_view dir) const;
  // The key at `index` of a list in order split after its last separator:
  // its folder (ending in a separator, or empty for the root) and its name.
  // Only reads.
  std::pair<std::string_view, std::string_view> FolderAndName(int index) const;

  // The record under `key` (by the identity rule), or nullptr.
  fileinfo* Find(std::string_view key);
  // Removes the entry under `key`; false when there is none. The record is not
  // freed.
  bool Remove(std::string_view key);

  int Count();
  // The key at `index`. The text stays valid until the next call of Key() on
  // this list or the next change to it.
  std::string_view Key(int index);
  fileinfo* Record(int index);
  int IndexOf(std::string_view key);  // -1 when absent
  // Whether the key at `index` is exactly the bytes of `key`, the record
  // there, and (KeyParts) the key, of a list that is in order (Count, Key,
  // Record or IndexOf was called since its last change). They only read:
  // several threads may call them at once.
  bool KeyIs(int index, std::string_view key) const;
  fileinfo* RecordAt(int index) const { return entries_[static_cast<size_t>(index)].record; }
  // The key at `index` of such a list in its two parts, its directory (up to
  // its last separator, or empty) and the rest, without putting them together.
  std::pair<std::string_view, std::string_view> KeyParts(int index) const {
    const Entry& e = entries_[static_cast<size_t>(index)];
    return {DirIndex(e) == 0 ? std::string_view() : DirText(dirs_[DirIndex(e)]), NameOf(e)};
  }
  void Delete(int index);  // the record is not freed

  // Identifies the list's content: a value no other list has had, which
  // every Add, Remove or Delete replaces by a new one.
  uint64_t Stamp() const { return stamp_; }
  // Calls visit(key, record) for every entry as stored, without sorting the
  // list first: in no particular order, and a key added twice since the list
  // was last read may come twice, once with each record. The key text is
  // valid during the call only. Stops at the first call that returns false,
  // and returns false then.
  template <typename Visit>
  bool VisitUnsorted(Visit&& visit) {
    for (const Entries* run : {&entries_, &pending_}) {
      for (const Entry& e : *run) {
        if (e.record != nullptr && !visit(Text(e, &key_text_), e.record)) return false;
      }
    }
    return true;
  }
  // True while every key added so far sorted after all keys before it (a
  // list filled in order, with no key twice) and nothing was removed.
  bool FilledInOrder() const { return in_order_; }

 private:
  struct Entry {
    uint32_t dir;      // index into dirs_ of the key's directory part, with
                       // kLentName when the name is the lender's text
    uint32_t name;     // arena reference of the name: its length, then its bytes
    fileinfo* record;  // nullptr: removed
  };
  static constexpr uint32_t kLentName = 0x80000000u;
  static uint32_t DirIndex(const Entry& e) { return e.dir & ~kLentName; }
  using Entries = std::vector<Entry, TableAllocator<Entry>>;
  // A key's directory part, up to and including its last separator: the same
  // text for every key of one directory. dirs_[0] is the empty one, for keys
  // stored whole. Two entries may hold the same text.
  struct Dir {
    uint32_t text;  // arena reference of the bytes
    uint32_t length;
    uint32_t folded;  // arena reference of the folded form (see folded_key.h)
    uint32_t folded_length;
    bool lent = false;  // both texts are the lender's
  };

  const char* At(uint32_t ref) const {
    return chunks_[ref >> kChunkBits].get() + (ref & kOffsetMask);
  }
  const char* NameAt(const Entry& e) const {
    const auto& chunks = (e.dir & kLentName) != 0 ? lent_chunks_ : chunks_;
    return chunks[e.name >> kChunkBits].get() + (e.name & kOffsetMask);
  }
  const char* DirAt(const Dir& d, uint32_t ref) const {
    const auto& chunks = d.lent ? lent_chunks_ : chunks_;
    return chunks[ref >> kChunkBits].get() + (ref & kOffsetMask);
  }
  std::string_view DirText(const Dir& d) const {
    return d.length == 0 ? std::string_view() : std::string_view(DirAt(d, d.text), d.length);
  }
  std::string_view FoldedDir(const Dir& d) const {
    return d.folded_length == 0 ? std::string_view()
                                : std::string_view(DirAt(d, d.folded), d.folded_length);
  }
  std::string_view NameOf(const Entry& e) const;
  // The whole key of `e`: the name itself for a key without a directory,
  // else the two put together in *buffer.
  std::string_view Text(const Entry& e, std::string* buffer) const;

  // Room for `size` bytes in the arena; *ref := their reference.
  char* Allocate(size_t size, uint32_t* ref);
  // A new table entry for `dir`, taking the lender's `lent` (or nullptr)
  // when that holds it.
  uint32_t NewDir(std::string_view dir, const Dir* lent = nullptr);
  // A key's name of the lender that a new entry may take instead of a copy,
  // and its folder's table entry there (nullptr: the key is kept whole).
  struct LentName {
    std::string_view text;
    uint32_t ref;
    const Dir* dir;
  };
  Entry MakeEntry(std::string_view key, fileinfo* record, const LentName* lent = nullptr);
  void AddEntry(std::string_view key, fileinfo* record, const LentName* lent);

  // <0, 0, >0 as CompareKeys on the whole keys.
  int CompareEntries(const Entry& a, const Entry& b);
  // `buffer` holds e's whole key where it must be put together; the form
  // without it uses the list's own.
  int CompareToKey(const Entry& e, std::string_view key, std::string* buffer) const;
  int CompareToKey(const Entry& e, std::string_view key) {
    return CompareToKey(e, key, &compare_a_);
  }
  // Bytes depth .. depth + 7 of the folded form of e's key, as FoldedChunk;
  // `ascii`: the name is ASCII.
  uint64_t ChunkOf(const Entry& e, size_t depth, bool ascii, int* rest);

  // First index in [low, high) of `v` whose key is not less than `key`
  // (CompareToKey with `buffer`), or `high`.
  size_t Lower(const Entry* v, size_t low, size_t high, std::string_view key,
               std::string* buffer) const;
  // First index of `v` in [0, n) whose key is not less than `key`.
  size_t Lower(const Entries& v, size_t n, std::string_view key) {
    return Lower(v.data(), 0, n, key, &compare_a_);
  }
  size_t Lower(const Entries& v, size_t n, const Entry& key);
  void SortByKey(Entry* entries, size_t n);  // by key, equal keys kept in order
  // Puts the `count` sorted entries at `added`, whose keys are not in
  // (*run)[0, size), into that sorted run; *run has room for them at its end.
  void MergeSorted(Entries* run, size_t size, const Entry* added, size_t count);
  void SortTail();     // sorts and folds the unsorted additions into the sorted run of pending_
  void Prepare();      // SortTail, and moves pending_ into entries_ once it is large
  void MovePending();  // merges all of pending_ into entries_
  void Merge();        // everything into entries_, removed entries dropped

  static constexpr int kChunkBits = 21;
  static constexpr uint32_t kOffsetMask = (1u << kChunkBits) - 1;

  Kind kind_;
  // Frees a block of AllocateTable.
  struct TableFree {
    size_t bytes;
    void operator()(void* block) const { FreeTable(block, bytes); }
  };

  Entries entries_;  // sorted, unique keys; may hold removed entries
  Entries pending_;  // additions whose keys are not in entries_:
                     // [0, sorted_) sorted and unique, then unsorted
  size_t sorted_ = 0;
  size_t removed_ = 0;  // entries_ with record == nullptr
  // Records of an owning list, in blocks that never move.
  std::vector<std::unique_ptr<fileinfo[], TableFree>> record_blocks_;
  size_t records_used_ = 0;  // records used in record_blocks_.back()
  size_t record_block_size_ = 0;
  // Names and directories. Shared, so that a list borrowing names keeps the
  // chunks it refers to.
  std::vector<std::shared_ptr<char>> chunks_;
  size_t chunk_used_ = 0;  // bytes used in chunks_.back()
  size_t chunk_size_ = 0;  // size of chunks_.back()
  std::vector<Dir> dirs_;
  // The directory part of the key added last (in the arena) and its entry in
  // dirs_, 0 when that key was stored whole.
  const char* last_dir_ = nullptr;
  size_t last_dir_length_ = 0;
  uint32_t last_dir_id_ = 0;
  // The lender's chunks as they were when this list began to borrow.
  std::vector<std::shared_ptr<char>> lent_chunks_;
  const filerec* lender_ = nullptr;
  std::string key_text_;   // Key()'s result
  std::string compare_a_;  // whole keys being compared
  std::string compare_b_;
  uint64_t stamp_;
  bool in_order_ = true;
};

}  // namespace kelmot

#endif  // KELMOT_BACKUPSET_FILEREC_H_
