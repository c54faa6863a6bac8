#include "scan/roots_ahead.h"

#include <utility>

namespace kelmot {

RootsAhead::RootsAhead(std::vector<std::string> roots, size_t max_ahead)
    : roots_(std::move(roots)), max_ahead_(max_ahead) {
  thread_ = std::thread([this] { Work(); });
}

RootsAhead::~RootsAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  thread_.join();
}

void RootsAhead::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!stop_ && next_ < roots_.size() && done_bytes_ >= max_ahead_) {
      waiting_ = true;
      work_.wait(lock, [this] { return stop_ || done_bytes_ <= max_ahead_ / 2; });
      waiting_ = false;
    }
    if (stop_ || next_ >= roots_.size()) {
      finished_ = true;
      return;
    }
    const size_t i = next_++;
    if (roots_[i].empty()) continue;
    listing_ = i;
    lock.unlock();
    Listing listing;
    listing.result = ListTreeFolder(roots_[i], roots_[i], &listing);
    lock.lock();
    listing_ = SIZE_MAX;
    if (i >= taken_) {
      done_bytes_ += listing.Bytes();
      done_.emplace(i, std::move(listing));
      // Only a caller that waits for this root is woken: a wake-up costs
      // system calls, one for each root of a set of many pairs.
      if (i == taken_) ready_.notify_one();
    }
  }
}

bool RootsAhead::Take(size_t i, Listing* listing) {
  std::unique_lock<std::mutex> lock(mutex_);
  taken_ = i;
  // The roots passed over are not wanted any more.
  while (!done_.empty() && done_.begin()->first < i) {
    done_bytes_ -= done_.begin()->second.Bytes();
    done_.erase(done_.begin());
  }
  while (listing_ == i) {
    // Rather than wait for the thread, list the next root meanwhile.
    if (next_ < roots_.size()) {
      const size_t j = next_++;
      if (roots_[j].empty()) continue;
      lock.unlock();
      Listing ahead;
      ahead.result = ListTreeFolder(roots_[j], roots_[j], &ahead);
      lock.lock();
      done_bytes_ += ahead.Bytes();
      done_.emplace(j, std::move(ahead));
      continue;
    }
    ready_.wait(lock, [this, i] { return listing_ != i; });
  }
  bool found = false;
  if (auto it = done_.find(i); it != done_.end()) {
    *listing = std::move(it->second);
    done_bytes_ -= listing->Bytes();
    done_.erase(it);
    found = true;
  } else if (next_ <= i) {
    next_ = i + 1;  // listed by the caller
  }
  taken_ = i + 1;
  if (waiting_ && done_bytes_ <= max_ahead_ / 2) work_.notify_one();
  return found;
}

bool RootsAhead::AllListed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return finished_;
}

}  // namespace kelmot
