// Worker threads that carry out numbered tasks ahead of the thread that takes
// their results in order. The copier hands them the copies of the entries
// after the one it is at; everything else (log, console, counters, the lists)
// stays on the calling thread.
#ifndef KELMOT_APPLY_COPY_POOL_H_
#define KELMOT_APPLY_COPY_POOL_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kelmot {

class CopyPool {
 public:
  // `work(task, worker)` carries out a task on worker number `worker`
  // (0 .. threads-1, or `threads` for the caller's thread, see Take) and answers true when the
  // workers should pause: no task starts afterwards (tasks already running go on), and Take() hands
  // the caller every task that has not started. `tasks` is the highest task number + 1. Starts
  // `threads` threads.
  CopyPool(int threads, int tasks, std::function<bool(int task, int worker)> work);
  // Stop() and waits for the threads.
  ~CopyPool();
  CopyPool(const CopyPool&) = delete;
  CopyPool& operator=(const CopyPool&) = delete;

  // Queues tasks, in increasing order. `groups`, when given, holds one number
  // per task: tasks of one group (the copies into one folder) are not run on
  // two threads at once while a task of another group waits near the front
  // of the queue, as they would mostly wait for each other. Otherwise tasks
  // start in the order they were queued.
  void Queue(const std::vector<int>& tasks, const std::vector<uint32_t>& groups = {});

  // The caller wants the result of `task`, the lowest task whose result it
  // has not taken. True when no worker had started it: it is taken off the
  // queue, and the caller carries it out itself. False when a worker ran it:
  // returns once it has finished. Meanwhile the caller carries out queued
  // tasks itself rather than wait; with none left it waits, calling `tick`
  // about every tenth of a second (for a progress line).
  bool Take(int task, const std::function<void()>& tick);

  // No further task starts, ever; returns once every running task has
  // finished. Afterwards Finished() tells which tasks the workers carried out.
  void Stop();
  // True when a worker carried out `task` to its end.
  bool Finished(int task);
  // True once Stop() has begun: from then on no task starts, though Stop() may
  // still be waiting for running ones.
  bool Stopping();

 private:
  enum State : uint8_t { kNew, kRunning, kDone, kTaken };
  void Run(int worker);
  // Takes the task `worker` starts next off the queue (not empty); the mutex
  // is held.
  int Pick(int worker);
  // Picks the next task and carries it out on `worker` with the mutex
  // released (held on entry and again on return); returns the task.
  int RunNext(int worker, std::unique_lock<std::mutex>& lock);

  std::function<bool(int, int)> work_;
  int caller_;  // the caller's worker number
  std::mutex mutex_;
  std::condition_variable wake_;  // workers: a task was queued, or resumed, or stopping
  std::condition_variable done_;  // caller: the task it waits for finished
  std::deque<int> queue_;
  std::vector<State> state_;
  std::vector<uint32_t> group_;   // by task, when groups were given
  std::vector<int64_t> running_;  // by worker (the caller last): the group of its task, or -1
  int wanted_ = -1;               // the task the caller waits for, or -1
  bool paused_ = false;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kelmot

#endif  // KELMOT_APPLY_COPY_POOL_H_
