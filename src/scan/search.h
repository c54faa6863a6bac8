// The directory scan: lists a tree, or one file, into a sorted file list keyed
// by path relative to the tree's root.
#ifndef KELMOT_SCAN_SEARCH_H_
#define KELMOT_SCAN_SEARCH_H_

#include <cstdint>
#include <memory>
#include <string>

// DirectoryPart and NamePart, which callers of the scan use on its paths.
#include "platform/path_rules.h"

namespace kelmot {

class Listing;
class filerec;
class ScanFilter;
class ScanPool;
struct tslot1;

// A tree whose directories the scan's workers began to list before the walk,
// while the set file was still loading. Whoever holds it owns the workers;
// dropping it stops them and drops what they listed.
struct ScanAhead {
  ScanAhead();
  ~ScanAhead();
  std::string root;  // ending in a separator
  bool dot_dirs = false;
  std::shared_ptr<const ScanFilter> filter;  // what the pool leaves out
  std::unique_ptr<ScanPool> pool;
};

// Starts listing `pair`'s source tree ahead, with the settings as they stand;
// nullptr when the scan has no workers (Threads 1), the pair names a single
// file, or its source is empty.
std::unique_ptr<ScanAhead> StartScanAhead(const tslot1& pair);
// Starts listing the tree at `root` ahead, leaving out what `filter` (or
// nullptr) leaves out; nullptr when the scan has no workers (Threads 1) or
// `root` is empty. A scan takes it only under the same filter.
std::unique_ptr<ScanAhead> StartTreeAhead(const std::string& root,
                                          std::shared_ptr<const ScanFilter> filter);

// The tree at `root` whose root folder was listed elsewhere (RootsAhead), as
// `root_listing`; its scan walks on from there, leaving out what `filter`
// leaves out. nullptr when the scan has no workers (Threads 1).
std::unique_ptr<ScanAhead> TreeListedAt(const std::string& root,
                                        std::shared_ptr<const ScanFilter> filter,
                                        Listing root_listing);

// The stored list of the tree a scan lists, which its result is compared
// with next: the scan looks each file up in it as it finds it, its list
// shares the text of the names both hold, and it counts the files that the
// stored list describes as they are.
struct ScanGuide {
  filerec* stored = nullptr;  // a list that nothing else changes meanwhile
  int64_t files = 0;          // files the scan added to its list
  // Of them, those `stored` holds under exactly their key and describes as
  // the scan found them (SameFile, which may complete the stored record).
  int64_t unchanged = 0;
};

// Lists the tree at `path` (or the single file `path` when `single`) into a new
// CurrentList, freeing the one it held. Also records in LastScanIncomplete()
// whether the root was missing, some directory or entry could not be read, or
// the root of a tree holds no entry at all. Each folder that could not be
// listed, or held an entry that could not be examined (a missing root
// excepted), is reported ("error read folder <path> (<code>) <system text>",
// log level 1 and the console unless errors are hidden) and marks the run
// failed. When *ahead is this tree listed
// under the same settings, takes it and walks on from what was listed;
// otherwise leaves it alone. A tree scan leaves out what `filter` (or
// nullptr) leaves out, logging its notes once (level 3), and stores in
// *left_out (when given) how many entries its exclusion patterns left out.
// A tree scan given a `guide` fills in its counts (a single file's leaves them
// at 0).
void Search(const std::string& path, bool single, std::unique_ptr<ScanAhead>* ahead = nullptr,
            const ScanFilter* filter = nullptr, int64_t* left_out = nullptr,
            ScanGuide* guide = nullptr);

// Scans pair n's destination and makes the result its dstfiles (listed = 1);
// `ahead` as for Search; the pair's destination_filter and
// destination_left_out serve as Search's filter and count.
void SearchDestination(int n, std::unique_ptr<ScanAhead>* ahead = nullptr);

// Scans pair n's destination as the two-way sync sees it now, into a new
// dstnow, leaving dstfiles (the stored list) alone; `ahead` as for Search.
// When the destination could not be read completely (see Search), dstnow is
// dropped instead, and *problem names the path concerned; returns whether
// dstnow was made.
bool SearchDestinationNow(int n, std::unique_ptr<ScanAhead>* ahead, std::string* problem);

// Whether the last Search() missed part of its tree, or may have (see
// Search), and the first path concerned.
bool LastScanIncomplete();
const std::string& LastScanProblemPath();

}  // namespace kelmot

#endif  // KELMOT_SCAN_SEARCH_H_
