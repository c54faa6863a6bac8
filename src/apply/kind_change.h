// Entries that changed kind: a source file that became a folder, or a folder
// that became a file. The old entry of the other kind stands where a copy
// needs to go, and no copy can succeed until it is out of the way.
#ifndef KELMOT_APPLY_KIND_CHANGE_H_
#define KELMOT_APPLY_KIND_CHANGE_H_

#include <set>
#include <string>
#include <string_view>

#include "backupset/backupset.h"

namespace kelmot {

// What stands in the way of a copy of `key` below `root`.
struct InTheWay {
  std::string key;      // empty when nothing of the other kind is in the way
  bool folder = false;  // a folder where the copy writes its file; else a file
                        // where the copy needs a folder
};

// Looks, after a copy of `key` to `root` failed, for an entry of the other
// kind: the first folder of the key that is a file, or the key itself when it
// is a folder. Main thread; a few queries, made only after a failure.
InTheWay FindInTheWay(const std::string& root, std::string_view key);

// What a pair's copies met in their way so far.
struct KindChanges {
  std::set<std::string> reported;  // full paths reported as left in the way
  bool cleared = false;            // something was taken out of the way
};

// Takes `way` out of the way where nothing is lost, and updates the pair's
// dstfiles when `root` is its destination (`to_destination`):
//  - with older versions kept, it is moved into the versions folder;
//  - under S (SyncCopy), when everything it holds is to be deleted anyway
//    (its entries all in the pair's dellist), those files are deleted now,
//    counted as deleted, and the emptied folders removed.
// True when it is gone (`changes->cleared` is set) and the copy may be tried
// again. Otherwise, unless `changes` holds it as reported already, prints and
// logs once what the user has to do and notes it there. Failures of the moves
// and deletions are reported.
bool ClearTheWay(tslot1& pair, const std::string& root, bool to_destination, const InTheWay& way,
                 KindChanges* changes);

// Removes from `list` every entry below the folder key `folder`.
void ForgetFolder(filerec& list, std::string_view folder);

}  // namespace kelmot

#endif  // KELMOT_APPLY_KIND_CHANGE_H_
