// Runs independent pieces of work, such as one system call for each pair of a
// set, on several threads.
#ifndef KELMOT_RUN_PARALLEL_FOR_H_
#define KELMOT_RUN_PARALLEL_FOR_H_

#include <functional>

namespace kelmot {

// Calls `work(i)` once for every i in [0, count), on the calling thread and on
// up to `threads - 1` others, in no particular order; returns when every call
// has returned. `work` must be safe to run on several threads at once for
// different i, and must not throw. With `threads` below 2, or too little work to share, all of it
// runs on the calling thread, in order.
void ParallelFor(int count, int threads, const std::function<void(int)>& work);

}  // namespace kelmot

#endif  // KELMOT_RUN_PARALLEL_FOR_H_
