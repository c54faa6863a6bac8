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
// (NoteCopyTo); the saver starts the flush (StartCopiesDurable), writes the
// set file's text meanwhile, and waits for the flush (FinishCopiesDurable)
// before the new set file replaces the old one.
#ifndef KELMOT_BACKUPSET_DURABLE_COPIES_H_
#define KELMOT_BACKUPSET_DURABLE_COPIES_H_

#include <memory>
#include <string>

namespace kelmot {

// A flush under way on a thread of its own; deleting one waits for it.
class PendingFlush;
struct PendingFlushDeleter {
  void operator()(PendingFlush* pending) const;
};
using PendingFlushPtr = std::unique_ptr<PendingFlush, PendingFlushDeleter>;

// The existing directory `root` is about to be written into by copies. Called
// before the first copy there in a run; later calls for the same root cost a
// lookup.
void WatchCopyTarget(const std::string& root);

// A copy below `root` (watched before) was recorded in a list.
void NoteCopyTo(const std::string& root);

// Flushes the file systems written to since the last call, in two halves, so
// that the caller can work while the system writes. Start returns null when
// nothing needs a flush, or when a flush failed earlier in this run. Finish
// waits for the flush; it must be called on every flush started, from the main
// thread, with no copy recorded in between. It returns true when every copy
// recorded so far is on disk; false when a flush failed now or earlier in this
// run: the failure is reported once (log, console unless errors are hidden)
// and the run marked failed, and from then on the set file must not be saved,
// as it would record copies that may not be on disk.
PendingFlushPtr StartCopiesDurable();
bool FinishCopiesDurable(PendingFlushPtr pending);

// Forgets everything (a new run); closes what was kept open.
void ResetDurableCopies();

}  // namespace kelmot

#endif  // KELMOT_BACKUPSET_DURABLE_COPIES_H_
