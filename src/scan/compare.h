// The comparisons: forward (source against destination list) and backward
// (destination list against source), building a pair's copylist and dellist.
#ifndef KELMOT_SCAN_COMPARE_H_
#define KELMOT_SCAN_COMPARE_H_

namespace kelmot {

// Builds pair n's copylist from its srcfiles and dstfiles (NewerFile policy).
void Compare(int n);

// Adds pair n's destination-only files to its copylist or dellist (ExistFile
// policy). Makes no decision when the pair's source scan was incomplete.
void BCompare(int n);

}  // namespace kelmot

#endif  // KELMOT_SCAN_COMPARE_H_
