#include "run/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace kelmot {
namespace {

// Every index is worked on exactly once, whatever the count and the threads.
TEST(ParallelForTest, EveryIndexOnce) {
  for (int threads : {0, 1, 2, 8}) {
    for (int count : {0, 1, 31, 32, 33, 1000}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(count));
      std::vector<std::atomic<int>> calls(static_cast<size_t>(count));
      ParallelFor(count, threads, [&calls](int i) { calls[static_cast<size_t>(i)]++; });
      for (int i = 0; i < count; ++i) EXPECT_EQ(calls[static_cast<size_t>(i)].load(), 1) << i;
    }
  }
}

// With one thread the work runs in order on the calling thread.
TEST(ParallelForTest, OneThreadRunsInOrder) {
  std::vector<int> order;
  ParallelFor(100, 1, [&order](int i) { order.push_back(i); });
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

}  // namespace
}  // namespace kelmot
