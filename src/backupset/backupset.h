// The backup set: the pairs of the backup-set file, in file order.
#ifndef KELMOT_BACKUPSET_BACKUPSET_H_
#define KELMOT_BACKUPSET_BACKUPSET_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backupset/filerec.h"
#include "backupset/set_file_encoding.h"

namespace kelmot {

class ScanFilter;

// One backup pair: one section of the set file.
struct tslot1 {
  std::string source;                 // root ending in the separator, or a single file's full path
  std::string destination;            // root ending in the separator (single pairs: see the loader)
  std::string adestination;           // other destination for the backup command; may be empty
  uint8_t listed = 0;                 // 1 exactly when dstfiles exists
  uint8_t declined = 0;               // the user refused this pair's changes
  uint8_t single = 0;                 // a single-file pair
  std::unique_ptr<filerec> srcfiles;  // owning: the last source scan
  std::unique_ptr<filerec> dstfiles;  // owning: the destination's files
  std::unique_ptr<filerec> copylist;  // view into srcfiles / dstfiles / dstnow
  std::unique_ptr<filerec> dellist;   // view into dstfiles, srcfiles or dstnow
  // The two-way sync of a pair with a stored list: dstfiles is the state both
  // sides shared after the last run, dstnow the destination as scanned now
  // (owning), keeplist the conflicts' losing files to keep aside (a view).
  std::unique_ptr<filerec> dstnow;
  std::unique_ptr<filerec> keeplist;

  // Set by the source scan: the source root was missing, or some directory under
  // it could not be listed, so srcfiles may lack files that exist. The backward
  // comparison then decides nothing for the pair.
  bool source_incomplete = false;
  std::string source_problem;  // the path that could not be listed
  // Set by a source scan that looked its files up in dstfiles: the Stamp()s
  // of srcfiles and dstfiles then, and whether it found every file exactly
  // as dstfiles describes it. The comparison trusts it only while both lists
  // still have those stamps.
  std::pair<uint64_t, uint64_t> guided_stamps{0, 0};
  bool guided_unchanged = false;

  // Set by the command before its scans: what the scans of the source and
  // of the destination leave out (nullptr: nothing; a single-file pair). The
  // destination's also keeps the entries of a stored list out of the
  // backward comparison.
  std::shared_ptr<const ScanFilter> source_filter;
  std::shared_ptr<const ScanFilter> destination_filter;
  // Entries the exclusion patterns left out, by the scans and (destination)
  // of a stored list in the backward comparison.
  int64_t source_left_out = 0;
  int64_t destination_left_out = 0;

  // Set before the scans when the pair's source root is missing or of the
  // wrong kind, or its destination looks like an unmounted drive: the pair is
  // not scanned, and nothing is copied or deleted for it.
  bool refused = false;
};

class backupset {
 public:
  int Count() const { return static_cast<int>(pairs_.size()); }
  tslot1& Pair(int index) { return *pairs_[static_cast<size_t>(index)].pair; }
  const std::string& Text(int index) const { return pairs_[static_cast<size_t>(index)].text; }
  int Append(std::string text, std::unique_ptr<tslot1> pair) {
    pairs_.push_back({std::move(text), std::move(pair)});
    return Count() - 1;
  }
  // Empties the set; its file form goes back to the code page.
  void Clear() {
    pairs_.clear();
    encoding = SetFileEncoding::kCodePage;
  }

  // The form the set file was read in (set by the loader), which the saver
  // keeps: a set read as UTF-8 is written as UTF-8, with or without the mark.
  SetFileEncoding encoding = SetFileEncoding::kCodePage;

 private:
  struct Item {
    std::string text;
    std::unique_ptr<tslot1> pair;
  };
  std::vector<Item> pairs_;
};

}  // namespace kelmot

#endif  // KELMOT_BACKUPSET_BACKUPSET_H_
