// The comparison of the two-way sync: every key of a pair in three states,
// the source now (srcfiles), the destination now (dstnow) and the state both
// sides shared when the last run ended (dstfiles, the stored list), which
// tells which side changed.
#ifndef KELMOT_SCAN_THREE_WAY_H_
#define KELMOT_SCAN_THREE_WAY_H_

#include <cstdint>

namespace kelmot {

// Decides every key of pair n, which has srcfiles, dstnow and dstfiles:
//  - changed, created or deleted on one side only: copied to the other side
//    (copylist, either direction), or, for a deletion, decided by ExistFile
//    (dellist, either side), as the README's table of the two-way sync says;
//  - changed on both sides to different versions, changed on one and deleted
//    on the other, renamed in letter case only, or a file on one side where
//    the other has a folder: a conflict, which `newer_file` (the NewerFile
//    setting) resolves: 2 the source's version wins, 3 the destination's,
//    0 asks (O: the source's, C: the destination's, another key: neither),
//    any other value leaves both sides alone. The losing file goes to the
//    keeplist (actKeepSource or actKeepDestination), to be kept aside before
//    the winner is copied. Every conflict is printed and logged; one resolved
//    without a question, or left, marks the run failed (outside compare-only
//    runs);
//  - where both sides already agree (the same new version on both, deleted on
//    both), dstfiles is brought up to date at once.
// Nothing is decided for a key the source lacks when the source scan was
// incomplete (said once, and the run marked failed). A key left undecided
// keeps its stored entry as it was, so that the next run finds the same case.
void ThreeWayCompare(int n, int32_t newer_file);

}  // namespace kelmot

#endif  // KELMOT_SCAN_THREE_WAY_H_
