// The deletion run of the synchronize command.
#ifndef KELMOT_APPLY_DELETE_RUN_H_
#define KELMOT_APPLY_DELETE_RUN_H_

namespace kelmot {

// Deletes the file of every dellist entry of every pair that was not
// declined, on the destination (or on the source for actSourceDelete), and
// takes it out of the pair's dstfiles.
void DeleteRun();

}  // namespace kelmot

#endif  // KELMOT_APPLY_DELETE_RUN_H_
