#include "run/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace kelmot {

namespace {

// Indices handed out at a time: a thread's start costs about as much as a
// few dozen small system calls, and each hand-out an atomic operation.
constexpr int kBatch = 16;

}  // namespace

void ParallelFor(int count, int threads, const std::function<void(int)>& work) {
  const int extra = std::min(threads - 1, count / (2 * kBatch));
  if (extra <= 0) {
    for (int i = 0; i < count; ++i) work(i);
    return;
  }
  std::atomic<int> next{0};
  auto run = [&] {
    for (;;) {
      const int begin = next.fetch_add(kBatch, std::memory_order_relaxed);
      if (begin >= count) return;
      const int end = std::min(count, begin + kBatch);
      for (int i = begin; i < end; ++i) work(i);
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(static_cast<size_t>(extra));
  for (int t = 0; t < extra; ++t) {
    try {
      helpers.emplace_back(run);
    } catch (const std::system_error&) {
      break;  // no thread to be had: the calling thread does the rest
    }
  }
  run();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace kelmot
