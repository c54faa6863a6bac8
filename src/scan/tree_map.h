// Where the trees of a set's pairs meet one another and the program's own
// files, worked out from their full paths (Platform::ResolvedPath: links
// resolved, so a tree reached through a link is still recognised) under the
// key rule.
//
//  - A pair writes into its destination and its other destination (a
//    single-file pair: the file of its name there). A pair feeds another when
//    it writes into that pair's source: a destination that is the other's
//    source or holds it. A destination nested inside a source does not feed
//    it: the source's scan leaves that folder out.
//  - Pairs that feed each other in a cycle (a pair that writes into its own
//    source included) would copy a tree into itself or swap trees on every
//    run: the command refuses the set.
//  - The program's own files (set file, which is also its lock, settings
//    file, log and its older copy) are left out of every scan that would meet
//    them.
#ifndef KELMOT_SCAN_TREE_MAP_H_
#define KELMOT_SCAN_TREE_MAP_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scan/scan_filter.h"

namespace kelmot {

class backupset;

class TreeMap {
 public:
  // The program's own files (SetFileName, IniFileName, LogFileName and its
  // ".1") and the pairs of `set` (none when nullptr).
  explicit TreeMap(backupset* set);

  // The one line that refuses the set when pairs feed each other in a cycle,
  // naming them ("Pairs N1 (<source> to <destination>) and N2 (...) feed each
  // other in a cycle ..."); empty when there is none.
  std::string CycleText() const;

  // The filter of the source tree of pair `n` (the set's pairs' destinations
  // nested in it and the program's own files reserved, with ExcludePatterns),
  // and of its destination tree (other pairs' destinations nested in it and
  // the program's own files). nullptr for a single-file pair.
  std::shared_ptr<const ScanFilter> SourceFilter(int n) const;
  std::shared_ptr<const ScanFilter> DestinationFilter(int n) const;

  // The filter of the tree `root` (a typed root) with only the program's own
  // files and ExcludePatterns: for a tree listed ahead, before the set is read.
  std::shared_ptr<const ScanFilter> RootFilter(const std::string& root) const;

 private:
  struct Pair {
    bool single = false;
    std::string source_text, destination_text;  // as typed, for messages
    std::string source;                         // full: a root ending in the separator, or a file
    std::vector<std::string> folders;           // full destination roots (destination, other)
    std::vector<std::string> writes;            // where it writes: those roots, or their file
  };

  // A full path in its compared form, and whose it is.
  struct FormEntry {
    std::string form;
    int pair;
  };
  bool Feeds(const Pair& from, const Pair& to) const;
  // The pairs, in ascending order and each once, of the entries of `index`
  // (sorted by form) whose form begins with `prefix`: a set of many pairs is
  // searched, not compared pair by pair.
  static std::vector<int> Beginning(const std::vector<FormEntry>& index, std::string_view prefix);
  // An entry a tree's filter leaves out: a key below its root.
  struct Reservation {
    std::string key;
    bool folder;
    std::string note;
  };
  // Adds the destination folders of the pairs (but pair `skip`) that lie
  // below `root`, a full folder ending in the separator.
  void DestinationsBelow(const std::string& root, int skip, std::vector<Reservation>* out) const;
  // Adds the own files below `root` (full, with separator).
  void OwnFilesBelow(const std::string& root, std::vector<Reservation>* out) const;
  // A filter of ExcludePatterns and `reserved`; with nothing reserved, the one
  // filter that every such tree shares.
  std::shared_ptr<const ScanFilter> FilterWith(std::vector<Reservation> reserved) const;

  std::vector<std::string> own_files_;  // full paths, each as named and as resolved
  std::vector<Pair> pairs_;
  std::vector<FormEntry> sources_;  // the pairs' sources, sorted by form
  std::vector<FormEntry> folders_;  // the pairs' destination folders, sorted by form
  mutable std::shared_ptr<const ScanFilter> plain_;  // made by the first FilterWith that needs it
};

// The key of `path` below the folder `root` (both full, the root ending in the
// separator) under the key rule; empty when it does not lie below it.
std::string KeyBelow(const std::string& root, const std::string& path);

}  // namespace kelmot

#endif  // KELMOT_SCAN_TREE_MAP_H_
