// Lists the directories of one tree ahead of the walk, on a few worker
// threads, so that the system calls of a scan run on every core while the
// walk itself (the file list, the log, the progress display) stays on the
// calling thread and keeps its order.
#ifndef KELMOT_SCAN_SCAN_POOL_H_
#define KELMOT_SCAN_SCAN_POOL_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "backupset/filerec.h"
#include "platform/platform.h"
#include "scan/scan_filter.h"

namespace kelmot {

// Orders directory paths as the walk takes them: by the key rule, so that
// paths naming the same directory collapse into the first one found.
struct WalkOrder {
  bool operator()(const std::string& a, const std::string& b) const {
    return CompareKeys(a, b) < 0;
  }
};

// Orders directory paths that end in a separator as WalkOrder orders them
// without it.
struct DirectoryOrder {
  bool operator()(std::string_view a, std::string_view b) const;
};

// Whether the walk enters a directory entry of this name: never "." or "..",
// and a name that begins with a dot only when `dot_dirs`.
bool IsWalkedDirectory(std::string_view name, bool dot_dirs);

// Lists `directory`, a folder of the tree at `root` (both ending in a
// separator, `directory` beginning with `root`), by its key below the root
// (Platform::ListDirectoryAt), so that folders deeper than the system's path
// limit are listed too.
int ListTreeFolder(const std::string& root, const std::string& directory, DirVisitor* visitor);

// One directory's listing as ListDirectory reported it: every entry in its
// order, and the listing's result code.
class Listing : public DirVisitor {
 public:
  void OnEntry(std::string_view name, EntryKind kind, const FileData& data) override;
  // Reports the recorded entries to `visitor`, in the order they came.
  void Replay(DirVisitor* visitor) const;
  // Memory held, roughly.
  size_t Bytes() const { return names_.capacity() + entries_.capacity() * sizeof(Entry); }

  int result = 0;

 private:
  friend class ScanPool;
  struct Entry {
    uint32_t offset;
    uint32_t length;
    EntryKind kind;
    FileData data;
  };
  std::string names_;
  std::vector<Entry> entries_;
};

// A walk's helpers. The caller names each directory it is about to walk, in
// its own order; the pool has meanwhile listed the directories found so far,
// the first in walk order first, and keeps listing those found in them. A
// directory the caller needs before any worker has started it is listed on
// the calling thread, and while a worker is at the one it needs, the caller
// lists the next. Workers make no call but Platform::ListDirectoryAt.
class ScanPool {
 public:
  // Starts `threads` workers on the tree below `root` (ending in a
  // separator), which they list first. The calling thread lists too, in
  // Take, so that with no worker at all the pool still works (on one thread). `dot_dirs` as for
  // IsWalkedDirectory; the folders `filter` leaves out are not listed (it
  // may be nullptr, and must outlive the pool). With `start_now` false the
  // workers start only when a listing finds a folder to enter, so that a tree
  // of one folder (many small pairs) costs no thread at all.
  ScanPool(int threads, const std::string& root, bool dot_dirs, const ScanFilter* filter = nullptr,
           bool start_now = true);
  // Stops the workers; listings nobody took are dropped.
  ~ScanPool();
  ScanPool(const ScanPool&) = delete;
  ScanPool& operator=(const ScanPool&) = delete;

  // The listing of `directory` (a path ending in a separator), waiting for it
  // when a worker is at it.
  Listing Take(const std::string& directory);

  // Gives the pool the listing of its root, made elsewhere (RootsAhead), as
  // if it had listed the root itself; before the first Take.
  void Seed(Listing root_listing);

 private:
  // The helpers below are called with the mutex held.
  // Whether a directory is queued and read-ahead memory is left for it.
  bool CanStart() const;
  // Queues the directories the walk will enter from `listing` of `directory`
  // (ending in a separator).
  void QueueFound(const std::string& directory, const Listing& listing);
  // Wakes as many idle workers as there are `jobs`.
  void WakeWorkers(size_t jobs);
  // Lists the first queued directory (the mutex released meanwhile) and
  // keeps its listing for Take.
  void ListFirstQueued(std::unique_lock<std::mutex>& lock);
  // Starts the workers, once.
  void StartWorkers();
  void Work();

  const bool dot_dirs_;
  const std::string root_;  // ending in a separator
  const size_t root_size_;
  const ScanFilter* const filter_;
  std::mutex mutex_;
  std::condition_variable work_;   // something queued, room freed, or stop
  std::condition_variable ready_;  // the listing Take waits for is done
  // Directories by their path ending in a separator.
  std::set<std::string, DirectoryOrder> queued_;  // found, not started
  std::set<std::string> running_;                 // being listed by a worker
  std::map<std::string, Listing> done_;           // listed, not yet taken
  size_t done_bytes_ = 0;
  size_t idle_ = 0;     // workers waiting for something to list
  std::string wanted_;  // the directory Take waits for, if any
  bool stop_ = false;
  int threads_wanted_ = 0;
  bool started_ = false;
  std::vector<std::thread> threads_;  // started by the constructor or QueueFound
};

}  // namespace kelmot

#endif  // KELMOT_SCAN_SCAN_POOL_H_
