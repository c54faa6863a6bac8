// Filling file lists on a thread of their own: while the loader reads and
// checks the lines of a large set file, the keys it has read go into their
// lists beside it.
#ifndef KELMOT_BACKUPSET_LIST_FEED_H_
#define KELMOT_BACKUPSET_LIST_FEED_H_

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "backupset/fileinfo.h"
#include "backupset/filerec.h"

namespace kelmot {

// Adds (key, record) pairs to owning lists in the order given, in batches, on
// a thread started with the first full batch. A list given to the feed may be
// read, changed or freed only after Drain(). Where no thread can be started,
// the lines go into their lists on the caller's thread.
class ListFeed {
 public:
  ListFeed() = default;
  // Puts what is still queued into its lists and ends the thread.
  ~ListFeed();
  ListFeed(const ListFeed&) = delete;
  ListFeed& operator=(const ListFeed&) = delete;

  // list->Add(key, list->NewRecord(record)), now or later.
  void Add(filerec* list, std::string_view key, const fileinfo& record);
  // Returns once every line given so far is in its list. Throws what adding
  // a line threw (std::bad_alloc), once.
  void Drain();

 private:
  struct Line {
    filerec* list;
    size_t offset;  // of the key in Batch::keys
    size_t length;
    fileinfo record;
  };
  struct Batch {
    std::string keys;
    std::vector<Line> lines;
  };

  static void Apply(const Batch& batch);
  void Hand(std::unique_ptr<Batch> batch);
  void Work();

  std::unique_ptr<Batch> filling_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Batch>> queue_;  // full batches, oldest first
  // Applied batches, for reuse: a batch's memory is taken once, not again
  // for every batch of the file.
  std::vector<std::unique_ptr<Batch>> spares_;
  bool busy_ = false;  // the thread is applying a batch
  bool stop_ = false;
  std::exception_ptr failure_;  // what applying a batch threw
  std::thread thread_;
  bool no_thread_ = false;  // starting one failed: lines are added at once
};

}  // namespace kelmot

#endif  // KELMOT_BACKUPSET_LIST_FEED_H_
