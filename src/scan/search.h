// The directory scan: lists a tree, or one file, into a sorted file list keyed
// by path relative to the tree's root.
#ifndef KELMOT_SCAN_SEARCH_H_
#define KELMOT_SCAN_SEARCH_H_

#include <string>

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

// The directory part of a path: everything up to and including its last '/'.
std::string DirectoryPart(const std::string& path);
// The name part of a path: everything after its last '/'.
std::string NamePart(const std::string& path);

}  // namespace kelmot

#endif  // KELMOT_SCAN_SEARCH_H_
