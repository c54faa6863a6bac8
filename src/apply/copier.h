// The file copier: applies one pair's copylist.
#ifndef KELMOT_APPLY_COPIER_H_
#define KELMOT_APPLY_COPIER_H_

#include <cstdint>
#include <string>

#include "backupset/backupset.h"

namespace kelmot {

// Copy-run state, reset by CopyRun before its first pair.
extern int32_t CopyTotal;      // entries the copy run will process (progress divisor)
extern int32_t DiskFullCount;  // files given up after a full disk; -1 after Abort

// The roots a copy of the pair reads from and writes to: for a directory pair
// its source and destination; for a single-file pair the directory holding the
// source file (the current directory when it names none) and the destination
// with a final separator ensured.
// True when the pair names an other destination (anything but blanks).
bool HasOtherDestination(const tslot1& pair);

std::string SourceRoot(const tslot1& pair);
std::string DestinationRoot(const tslot1& pair);
// The destination root when the copy goes to `destination` (the pair's own
// destination or its other one).
std::string DestinationRoot(const tslot1& pair, const std::string& destination);

// Copies every entry of pair n's copylist in the direction of its action code,
// towards `destination` (the pair's own destination or its other one; the
// pair itself is not changed but for its dstfiles), records each copied file
// in dstfiles, and counts.
void CopyPair(int n, const std::string& destination);

// The system's text for an error code, trailing blanks, control characters and
// full stops removed.
std::string SystemErrorText(int code);
// The same for a failure of a copy, a deletion or a folder below a root,
// where the platform's own refusals are told plainly.
std::string ChangeFailureText(int code);

// Gives to_root+key the owner, group, permission bits and access-control list
// of from_root+key. 0 or an error code; prints "set err" when the setting fails.
int CopySecurity(const std::string& from_root, const std::string& to_root, const std::string& key);

}  // namespace kelmot

#endif  // KELMOT_APPLY_COPIER_H_
