// Copies made durable before the set file records them.
//
// A copy is renamed into place without being flushed to disk; the set file,
// which records it, is flushed when it is saved. Without more, a power cut
// could keep the set file and lose the copy's data, and the next run would
// take the damaged copy for a good one for ever. So every save of the set file
// (a checkpoint or the end of the run) first flushes the file systems that
// copies were written to since the last save, one call for each.
//
// Run-wide state, used by the main thread only: the copier names each tree it
// is about to write into (WatchCopyTarget) and each copy it records
// (NoteCopyTo); the saver asks MakeCopiesDurable before it writes.
#ifndef KELMOT_BACKUPSET_DURABLE_COPIES_H_
#define KELMOT_BACKUPSET_DURABLE_COPIES_H_

#include <string>

namespace kelmot {

// The existing directory `root` is about to be written into by copies. Called
// before the first copy there in a run; later calls for the same root cost a
// lookup.
void WatchCopyTarget(const std::string& root);

// A copy below `root` (watched before) was recorded in a list.
void NoteCopyTo(const std::string& root);

// Flushes the file systems written to since the last call. True when every
// copy recorded so far is on disk; false when a flush failed now or earlier in
// this run: the failure is reported once (log, console unless errors are
// hidden) and the run marked failed, and from then on the set file must not be
// saved, as it would record copies that may not be on disk.
bool MakeCopiesDurable();

// Forgets everything (a new run); closes what was kept open.
void ResetDurableCopies();

}  // namespace kelmot

#endif  // KELMOT_BACKUPSET_DURABLE_COPIES_H_
