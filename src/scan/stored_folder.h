// The stored list's files of one folder, found by name, for a scan that looks
// each file it lists up in the stored list of its tree.
#ifndef KELMOT_SCAN_STORED_FOLDER_H_
#define KELMOT_SCAN_STORED_FOLDER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan/index_table.h"

namespace kelmot {

class filerec;

// A list in order keeps a folder's files together up to its first subfolder;
// those that sort after a subfolder come after that subfolder's whole tree.
// StoredFolder finds a folder's files by name among the first of these runs,
// and, the first time a name is not there, among all the folder's files
// before the first key outside its tree. That second look reads through the
// entries of the folder's subfolders; the entries read that way over the
// whole scan are bounded (`budget`), past which only the first run is
// searched. A folder is looked up among at most `max_names` of its stored
// files: one with more in its first run is left to the caller whole, and one
// read past its first run is searched among the first `max_names` found.
// Names match as bytes: an index found holds exactly the folder's text
// followed by the name.
//
// The list must stay unchanged, and outlive this object, while it is used.
// One thread at a time.
class StoredFolder {
 public:
  // `budget`: the entries that looks past a folder's first run may read in
  // all, over every folder started.
  StoredFolder(const filerec* stored, int count, int64_t budget, size_t max_names);

  // The folder `folder` (ending in a separator, or empty for the root),
  // whose first run of entries in the list is [first, run_end).
  void Start(std::string_view folder, int first, int run_end);

  // The index of the entry holding the started folder's file `name`, or -1
  // when none was found (not stored, or stored where the budget kept this
  // object from looking).
  int Find(std::string_view name);

 private:
  void Index();  // table_ of indexes_
  int Lookup(std::string_view name, size_t hash) const;
  void ReadPastRun();

  const filerec* stored_;
  int count_;
  int64_t budget_;
  size_t max_names_;
  std::string folder_;
  int first_ = 0;
  int run_end_ = 0;
  bool indexed_ = false;
  bool read_past_run_ = false;
  bool too_many_ = false;     // the first run holds more than max_names_
  std::vector<int> indexes_;  // the folder's entries found so far
  IndexTable table_;          // indexes_ by the hash of their names
};

}  // namespace kelmot

#endif  // KELMOT_SCAN_STORED_FOLDER_H_
