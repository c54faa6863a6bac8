// What the scan of one tree leaves out: the user's exclusion patterns (the
// Exclude and ExcludeFrom settings), whose hits are counted, and the entries
// the program keeps to itself there (its own files, the destinations of the
// set's pairs nested in the tree, the versions folder at the root), which are
// never counted as exclusions. A folder left out is not listed at all.
//
// A filter is built once per tree and then only read: the scan's workers and
// the walk consult it at once.
#ifndef KELMOT_SCAN_SCAN_FILTER_H_
#define KELMOT_SCAN_SCAN_FILTER_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scan/exclusion_matcher.h"

namespace kelmot {

// The folder at the root of a pair's destination (and of its source, for the
// synchronize command's copies back) where older versions of replaced files
// are kept: no scan lists it, so nothing in it is ever copied or deleted.
inline constexpr std::string_view kVersionsFolder = ".kelmot-versions";

class ScanFilter {
 public:
  // A filter with the user's `patterns` (ExclusionMatcher syntax) and the
  // versions folder at the root reserved.
  explicit ScanFilter(const std::vector<std::string>& patterns);

  // Reserves a folder or a file below the root (by its key); `note` is the
  // line the log gets once when the tree is scanned.
  void Reserve(const std::string& key, bool folder, std::string note);

  enum class Verdict : unsigned char { kTaken, kExcluded, kReserved };

  // One folder of the tree, as Check needs it: worked out once (At) for all
  // of its entries. Refers to the text of `folder`, which must outlive it.
  struct Folder {
    std::string_view key;  // empty at the root, no final separator
    bool reserved_here = false;
    bool anchored_here = false;
  };
  Folder At(std::string_view folder) const;

  // The verdict on the entry `name` of `folder`.
  Verdict Check(const Folder& folder, std::string_view name, bool is_folder) const {
    if (nothing_) return Verdict::kTaken;
    return CheckSlow(folder, name, is_folder);
  }
  // The verdict on the file `key` of a stored list: left out by itself or by
  // one of its folders.
  Verdict CheckStoredKey(std::string_view key) const;

  // The log lines of the reserved entries.
  const std::vector<std::string>& notes() const { return notes_; }

  // True when both leave out the same entries (built from the same patterns
  // and reservations).
  bool SameAs(const ScanFilter& other) const;

 private:
  Verdict CheckSlow(const Folder& folder, std::string_view name, bool is_folder) const;

  ExclusionMatcher patterns_;
  ExclusionMatcher reserved_;
  bool nothing_ = false;  // neither matcher can leave anything out
  std::vector<std::string> pattern_texts_;
  std::vector<std::string> reserved_texts_;
  std::vector<std::string> notes_;
};

}  // namespace kelmot

#endif  // KELMOT_SCAN_SCAN_FILTER_H_
