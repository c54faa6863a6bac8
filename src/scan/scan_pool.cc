#include "scan/scan_pool.h"

#include <algorithm>
#include <utility>

#include "platform/path_rules.h"

namespace kelmot {

namespace {

// Listings read ahead and not yet taken may hold this much memory; beyond it
// the workers wait for the walk. A few thousand directories of a typical tree.
constexpr size_t kMaxReadAhead = size_t{4} << 20;

}  // namespace

int ListTreeFolder(const std::string& root, const std::string& directory, DirVisitor* visitor) {
  std::string_view key(directory);
  key.remove_prefix(std::min(root.size(), key.size()));
  while (!key.empty() && EndsWithSeparator(key)) key.remove_suffix(1);
  return Sys().ListDirectoryAt(root, std::string(key), visitor);
}

bool DirectoryOrder::operator()(std::string_view a, std::string_view b) const {
  // The final separator of each path is left out, so that "a" comes before
  // "a b" as it does in the walk.
  a.remove_suffix(1);
  b.remove_suffix(1);
  return CompareKeys(a, b) < 0;
}

bool IsWalkedDirectory(std::string_view name, bool dot_dirs) {
  if (name.empty() || name == "." || name == "..") return false;
  return name[0] != '.' || dot_dirs;
}

void Listing::OnEntry(std::string_view name, EntryKind kind, const FileData& data) {
  entries_.push_back(
      {static_cast<uint32_t>(names_.size()), static_cast<uint32_t>(name.size()), kind, data});
  names_.append(name);
}

void Listing::Replay(DirVisitor* visitor) const {
  for (const Entry& e : entries_) {
    visitor->OnEntry(std::string_view(names_).substr(e.offset, e.length), e.kind, e.data);
  }
}

ScanPool::ScanPool(int threads, const std::string& root, bool dot_dirs, const ScanFilter* filter,
                   bool start_now)
    : dot_dirs_(dot_dirs),
      root_(root),
      root_size_(root.size()),
      filter_(filter),
      threads_wanted_(threads > 0 ? threads : 0) {
  queued_.insert(root);
  if (start_now) {
    // The workers take the mutex first thing: none finds threads_ half made.
    std::lock_guard<std::mutex> lock(mutex_);
    StartWorkers();
  }
}

void ScanPool::StartWorkers() {
  if (started_) return;
  started_ = true;
  threads_.reserve(static_cast<size_t>(threads_wanted_));
  for (int i = 0; i < threads_wanted_; ++i) threads_.emplace_back([this] { Work(); });
}

ScanPool::~ScanPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

bool ScanPool::CanStart() const {
  return !queued_.empty() && done_bytes_ < kMaxReadAhead;
}

void ScanPool::QueueFound(const std::string& directory, const Listing& listing) {
  size_t found = 0;
  ScanFilter::Folder folder;
  if (filter_ != nullptr) {
    std::string_view key = directory;
    key.remove_prefix(root_size_);
    if (!key.empty()) key.remove_suffix(1);
    folder = filter_->At(key);
  }
  for (const Listing::Entry& e : listing.entries_) {
    if (e.kind != EntryKind::kDirectory) continue;
    std::string_view name = std::string_view(listing.names_).substr(e.offset, e.length);
    if (!IsWalkedDirectory(name, dot_dirs_)) continue;
    if (filter_ != nullptr && filter_->Check(folder, name, true) != ScanFilter::Verdict::kTaken)
      continue;
    std::string path = directory;
    path.append(name).push_back(Separator());
    // Names that the key rule takes for one directory collapse into the first
    // listed, as they do in the walk.
    if (queued_.insert(std::move(path)).second) ++found;
  }
  // Before the workers start only the calling thread lists here; the one
  // that also destroys the pool, so workers are started and joined by one.
  if (found > 0) StartWorkers();
  WakeWorkers(found);
}

void ScanPool::WakeWorkers(size_t jobs) {
  // Waking a worker that finds nothing to do costs two system calls.
  for (size_t i = 0; i < jobs && i < idle_; ++i) work_.notify_one();
}

void ScanPool::ListFirstQueued(std::unique_lock<std::mutex>& lock) {
  // The first directory in walk order is the one the walk needs soonest.
  std::string directory = std::move(queued_.extract(queued_.begin()).value());
  running_.insert(directory);
  lock.unlock();
  Listing listing;
  listing.result = ListTreeFolder(root_, directory, &listing);
  lock.lock();
  QueueFound(directory, listing);
  running_.erase(directory);
  done_bytes_ += listing.Bytes();
  bool wanted = directory == wanted_;
  done_.emplace(std::move(directory), std::move(listing));
  if (wanted) ready_.notify_one();
}

void ScanPool::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    work_.wait(lock, [this] { return stop_ || CanStart(); });
    --idle_;
    if (stop_) return;
    ListFirstQueued(lock);
  }
}

void ScanPool::Seed(Listing root_listing) {
  std::lock_guard<std::mutex> lock(mutex_);
  queued_.erase(root_);
  QueueFound(root_, root_listing);
  done_bytes_ += root_listing.Bytes();
  done_.emplace(root_, std::move(root_listing));
}

Listing ScanPool::Take(const std::string& directory) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (auto it = done_.find(directory); it != done_.end()) {
      Listing listing = std::move(it->second);
      done_.erase(it);
      bool was_full = !CanStart();
      done_bytes_ -= listing.Bytes();
      if (was_full && CanStart()) WakeWorkers(queued_.size());
      return listing;
    }
    if (running_.count(directory) == 0) break;
    // A worker is at it: rather than wait, list the next directory meanwhile.
    if (CanStart()) {
      ListFirstQueued(lock);
      continue;
    }
    wanted_ = directory;
    ready_.wait(lock);
    wanted_.clear();
  }
  // No one has started it: list it here.
  queued_.erase(directory);
  lock.unlock();
  Listing listing;
  listing.result = ListTreeFolder(root_, directory, &listing);
  lock.lock();
  QueueFound(directory, listing);
  return listing;
}

}  // namespace kelmot
