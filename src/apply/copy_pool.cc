/*
 * Runs numbered tasks on worker threads and on the calling thread, with one mutex over the queue,
 * the task states and the pause and stop flags. Queue() fills the deque, workers loop in Run(),
 * and the caller collects through Take(). Both sides start queued tasks through RunNext(), which
 * releases the mutex only while work_ runs. A task goes from kNew to kRunning to kDone, or
 * straight to kTaken when the caller is to carry it out itself.
 */
#include "apply/copy_pool.h"

#include <chrono>
#include <utility>

namespace kelmot {

CopyPool::CopyPool(int threads, int tasks, std::function<bool(int, int)> work)
    : work_(std::move(work)),
      caller_(threads),
      state_(static_cast<size_t>(tasks), kNew),
      running_(static_cast<size_t>(threads) + 1, -1) {
  threads_.reserve(static_cast<size_t>(threads));
  // threads_ is declared last, so every member Run() uses is built before the first thread starts.
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this, i] { Run(i); });
}

CopyPool::~CopyPool() {
  Stop();
}

void CopyPool::Queue(const std::vector<int>& tasks, const std::vector<uint32_t>& groups) {
  if (tasks.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    queue_.insert(queue_.end(), tasks.begin(), tasks.end());
    if (!groups.empty()) {
      if (group_.empty()) group_.resize(state_.size());
      // Groups, when given, must be at least as many as the tasks.
      for (size_t k = 0; k < tasks.size(); ++k) group_[static_cast<size_t>(tasks[k])] = groups[k];
    }
  }
  wake_.notify_all();
}

bool CopyPool::Take(int task, const std::function<void()>& tick) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (state_[task] == kNew) {
    // Not started: the lowest task still wanted is at or near the front of
    // the queue.
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (*it == task) {
        queue_.erase(it);
        break;
      }
    }
    // Also reached when the task is not in the queue, as after Stop() cleared it: the caller still
    // gets it.
    state_[task] = kTaken;
    return true;
  }
  while (state_[task] != kDone) {
    if (!paused_ && !stopping_ && !queue_.empty()) {
      RunNext(caller_, lock);
      continue;
    }
    // Set under the mutex before the wait, so a worker finishing this task sees it and the wake-up
    // is not lost.
    wanted_ = task;
    if (tick) {
      done_.wait_for(lock, std::chrono::milliseconds(100));
      if (state_[task] == kDone) break;
      // Without the mutex the workers can go on during the tick.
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

int CopyPool::Pick(int worker) {
  auto chosen = queue_.begin();
  if (!group_.empty()) {
    // Creating and renaming files in one folder takes that folder's lock:
    // two threads in one folder mostly wait for each other. Look a little
    // way down the queue for a task no other thread's folder holds.
    auto busy = [this, worker](int task) {
      // Widened to 64 bits so that the idle mark -1 equals no group, not even 4294967295.
      const int64_t group = group_[static_cast<size_t>(task)];
      for (size_t w = 0; w < running_.size(); ++w) {
        if (static_cast<int>(w) != worker && running_[w] == group) return true;
      }
      return false;
    };
    // With groups 2, 2, 3 queued and group 2 running elsewhere, the third task is chosen. If every
    // task looked at is busy, the front one is.
    constexpr int kLookAhead = 64;
    int looked = 0;
    for (auto it = queue_.begin(); it != queue_.end() && looked < kLookAhead; ++it, ++looked) {
      if (!busy(*it)) {
        chosen = it;
        break;
      }
    }
  }
  const int task = *chosen;
  queue_.erase(chosen);
  return task;
}

int CopyPool::RunNext(int worker, std::unique_lock<std::mutex>& lock) {
  const int task = Pick(worker);
  state_[task] = kRunning;
  int64_t& group = running_[static_cast<size_t>(worker)];
  if (!group_.empty()) group = group_[static_cast<size_t>(task)];
  lock.unlock();
  const bool pause = work_(task, worker);
  lock.lock();
  state_[task] = kDone;
  group = -1;
  if (pause) paused_ = true;
  return task;
}

void CopyPool::Run(int worker) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || (!paused_ && !queue_.empty()); });
    if (stopping_) return;
    const int task = RunNext(worker, lock);
    // Only the task the caller waits for wakes it: a wake-up costs a system call.
    if (task == wanted_) done_.notify_one();
  }
}

}  // namespace kelmot
