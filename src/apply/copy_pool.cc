#include "apply/copy_pool.h"

#include <chrono>
#include <utility>

namespace kelmot {

CopyPool::CopyPool(int threads, int tasks, std::function<bool(int, int)> work)
    : work_(std::move(work)), caller_(threads), state_(static_cast<size_t>(tasks), kNew) {
  threads_.reserve(static_cast<size_t>(threads));
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this, i] { Run(i); });
}

CopyPool::~CopyPool() {
  Stop();
}

void CopyPool::Queue(const std::vector<int>& tasks) {
  if (tasks.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    queue_.insert(queue_.end(), tasks.begin(), tasks.end());
  }
  wake_.notify_all();
}

bool CopyPool::Take(int task, const std::function<void()>& tick) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (state_[task] == kNew) {
    // Not started: the lowest task still wanted is at the front of the queue.
    if (!queue_.empty() && queue_.front() == task) queue_.pop_front();
    state_[task] = kTaken;
    return true;
  }
  while (state_[task] != kDone) {
    if (!paused_ && !stopping_ && !queue_.empty()) {
      const int next = queue_.front();
      queue_.pop_front();
      state_[next] = kRunning;
      lock.unlock();
      const bool pause = work_(next, caller_);
      lock.lock();
      state_[next] = kDone;
      if (pause) paused_ = true;
      continue;
    }
    wanted_ = task;
    if (tick) {
      done_.wait_for(lock, std::chrono::milliseconds(100));
      if (state_[task] == kDone) break;
      lock.unlock();
      tick();
      lock.lock();
    } else {
      done_.wait(lock);
    }
  }
  wanted_ = -1;
  return false;
}

void CopyPool::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

bool CopyPool::Finished(int task) {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_[task] == kDone;
}

bool CopyPool::Stopping() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

void CopyPool::Run(int worker) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || (!paused_ && !queue_.empty()); });
    if (stopping_) return;
    const int task = queue_.front();
    queue_.pop_front();
    state_[task] = kRunning;
    lock.unlock();
    const bool pause = work_(task, worker);
    lock.lock();
    state_[task] = kDone;
    if (pause) paused_ = true;
    // Only the task the caller waits for wakes it: a wake-up costs a system call.
    if (task == wanted_) done_.notify_one();
  }
}

}  // namespace kelmot
