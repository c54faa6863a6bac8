// Older versions: the files a run replaces or deletes are kept, moved (not
// copied) into a folder of the same root,
//   <root>/.kelmot-versions/<run start, local time, YYYY-MM-DD_HHMMSS>/<key>,
// and version folders older than KeepVersionsDays are removed at the start of
// a run. The versions folder is the program's own: scans leave it out at the
// root of every pair, so it is never copied, compared or deleted.
#ifndef KELMOT_APPLY_VERSIONS_H_
#define KELMOT_APPLY_VERSIONS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "scan/scan_filter.h"  // kVersionsFolder

namespace kelmot {

// The name of the version folder of a run that started at `seconds` (since
// 1970, UTC), in local time: "YYYY-MM-DD_HHMMSS". Main thread only.
std::string VersionFolderName(int64_t seconds);
// True for a name of that form (digits and separators in their places): the
// only names the program ever removes from the versions folder.
bool IsVersionFolderName(std::string_view name);

// The key below the same root at which this run keeps the old `key`:
// ".kelmot-versions/<VersionStamp>/<key>" (with the platform's separator).
std::string VersionKey(std::string_view key);

// Keeps the old entry at root+key before it is replaced or deleted: moves it
// (a file, a link as itself, or a folder with everything in it) to
// root + VersionKey(key) with one rename below the root. Times, bits and
// rights stay as they were, as nothing is copied.
// Returns 0 when root+key may now be replaced: it was moved (*moved true, and
// *kind tells what it was), or nothing was there (*moved false). Otherwise the
// error code: the entry stays where it is and must not be replaced or
// deleted. Reports nothing (it may run on a copy worker); logs the move at
// level 3 only when called on the main thread with `log` set.
int KeepVersion(const std::string& root, const std::string& key, bool* moved,
                EntryKind* kind = nullptr, bool log = false);

// Puts back what KeepVersion moved for root+key in this run, after the
// change it made room for failed. 0 or an error code.
int PutVersionBack(const std::string& root, const std::string& key);

// Removes from root's versions folder every version folder whose name the
// program made and that is older than KeepVersionsDays days (none when it is
// 0). A root without a versions folder costs one failed listing. Each folder
// that cannot be removed is reported (log level 1, console) and marks the run
// failed.
void PruneVersions(const std::string& root, int64_t now_seconds);

// PruneVersions for every root where this run may keep versions: each pair's
// destination and other destination, and for S (`sync`) its source.
void PruneVersionsOfSet(bool sync, int64_t now_seconds);

}  // namespace kelmot

#endif  // KELMOT_APPLY_VERSIONS_H_
