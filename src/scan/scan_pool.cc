#include "scan/scan_pool.h"

#include <utility>

namespace kelmot {

namespace {

// Listings read ahead and not yet taken may hold this much memory; beyond it
// the workers wait for the walk. A few thousand directories of a typical tree.
constexpr size_t kMaxReadAhead = size_t{4} << 20;

// A directory's path ending in '/' without that '/': how the walk orders it.
std::string KeyOf(const std::string& directory) {
  return directory.substr(0, directory.size() - 1);
}

}  // namespace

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

ScanPool::ScanPool(int threads, const std::string& root, bool dot_dirs) : dot_dirs_(dot_dirs) {
  queued_.insert(KeyOf(root));
  if (threads < 1) threads = 1;
  threads_.reserve(static_cast<size_t>(threads));
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

ScanPool::~ScanPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void ScanPool::QueueFound(const std::string& directory, const Listing& listing) {
  // `directory` ends in '/'; the queue holds paths without it.
  bool found = false;
  for (const Listing::Entry& e : listing.entries_) {
    if (e.kind != EntryKind::kDirectory) continue;
    std::string_view name = std::string_view(listing.names_).substr(e.offset, e.length);
    if (!IsWalkedDirectory(name, dot_dirs_)) continue;
    std::string path = directory;
    path.append(name);
    // Names that the key rule takes for one directory collapse into the first
    // listed, as they do in the walk.
    found |= queued_.insert(std::move(path)).second;
  }
  if (found) work_.notify_all();
}

void ScanPool::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stop_ || (!queued_.empty() && done_bytes_ < kMaxReadAhead); });
    if (stop_) return;
    // The first directory in walk order is the one the walk needs soonest.
    std::string key = std::move(queued_.extract(queued_.begin()).value());
    running_.insert(key);
    lock.unlock();
    std::string directory = key + '/';
    Listing listing;
    listing.result = Sys().ListDirectory(directory, &listing);
    lock.lock();
    QueueFound(directory, listing);
    running_.erase(key);
    done_bytes_ += listing.Bytes();
    done_.emplace(std::move(key), std::move(listing));
    ready_.notify_all();
  }
}

Listing ScanPool::Take(const std::string& directory) {
  const std::string key = KeyOf(directory);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (auto it = done_.find(key); it != done_.end()) {
      Listing listing = std::move(it->second);
      done_.erase(it);
      done_bytes_ -= listing.Bytes();
      work_.notify_all();
      return listing;
    }
    if (running_.count(key) == 0) break;
    ready_.wait(lock);
  }
  // No worker has started it: listing it here is quicker than waiting.
  queued_.erase(key);
  lock.unlock();
  Listing listing;
  listing.result = Sys().ListDirectory(directory, &listing);
  lock.lock();
  QueueFound(directory, listing);
  return listing;
}

}  // namespace kelmot
