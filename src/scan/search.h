// The directory scan: lists a tree, or one file, into a sorted file list keyed
// by path relative to the tree's root.
#ifndef KELMOT_SCAN_SEARCH_H_
#define KELMOT_SCAN_SEARCH_H_

#include <string>

// DirectoryPart and NamePart, which callers of the scan use on its paths.
#include "platform/path_rules.h"

namespace kelmot {

// Lists the tree at `path` (or the single file `path` when `single`) into a new
// CurrentList, freeing the one it held. Also records in LastScanIncomplete()
// whether the root was missing, some directory or entry could not be read, or
// the root of a tree holds no entry at all.
void Search(const std::string& path, bool single);

// Scans pair n's destination and makes the result its dstfiles (listed = 1).
void SearchDestination(int n);

// Whether the last Search() missed part of its tree, or may have (see
// Search), and the first path concerned.
bool LastScanIncomplete();
const std::string& LastScanProblemPath();

}  // namespace kelmot

#endif  // KELMOT_SCAN_SEARCH_H_
