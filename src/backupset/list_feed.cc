#include "backupset/list_feed.h"

#include <system_error>
#include <utility>

namespace kelmot {

namespace {

// Lines a batch: large enough that handing it over costs nothing next to
// adding it, small enough that the loader and the thread overlap.
constexpr size_t kBatchLines = 1024;
// Full batches waiting at most: a loader faster than the thread waits, and
// the keys read ahead stay a few hundred kilobytes.
constexpr size_t kQueued = 3;
// Room for the keys of a batch taken at once: longer keys grow it.
constexpr size_t kKeyBytes = 128;

}  // namespace

ListFeed::~ListFeed() {
  try {
    Drain();
  } catch (...) {
    // Destroyed while an error is on its way out (the loader stopped the run):
    // the lists are not used any more.
  }
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
}

void ListFeed::Add(filerec* list, std::string_view key, const fileinfo& record) {
  if (no_thread_) {
    list->Add(key, list->NewRecord(record));
    return;
  }
  if (!filling_) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (spares_.empty()) {
      filling_ = std::make_unique<Batch>();
      filling_->lines.reserve(kBatchLines);
      filling_->keys.reserve(kBatchLines * kKeyBytes);
    } else {
      filling_ = std::move(spares_.back());
      spares_.pop_back();
    }
  }
  filling_->lines.push_back({list, filling_->keys.size(), key.size(), record});
  filling_->keys.append(key);
  if (filling_->lines.size() >= kBatchLines) Hand(std::move(filling_));
}

void ListFeed::Hand(std::unique_ptr<Batch> batch) {
  if (!thread_.joinable() && !no_thread_) {
    try {
      thread_ = std::thread([this] { Work(); });
    } catch (const std::system_error&) {
      no_thread_ = true;
    }
  }
  if (no_thread_) {
    Apply(*batch);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return queue_.size() < kQueued; });
  queue_.push_back(std::move(batch));
  changed_.notify_all();
}

void ListFeed::Drain() {
  if (filling_ && !filling_->lines.empty()) Hand(std::move(filling_));
  if (!thread_.joinable()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void ListFeed::Apply(const Batch& batch) {
  for (const Line& line : batch.lines) {
    line.list->Add(std::string_view(batch.keys).substr(line.offset, line.length),
                   line.list->NewRecord(line.record));
  }
}

void ListFeed::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopped, nothing left
    std::unique_ptr<Batch> batch = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    changed_.notify_all();  // room in the queue
    try {
      if (!failure_) Apply(*batch);
    } catch (...) {
      failure_ = std::current_exception();
    }
    lock.lock();
    busy_ = false;
    batch->lines.clear();
    batch->keys.clear();
    spares_.push_back(std::move(batch));
    changed_.notify_all();
  }
}

}  // namespace kelmot
