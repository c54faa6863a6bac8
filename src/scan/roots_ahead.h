// Lists the root folders of many trees ahead of their scans, one after the
// other on a thread of its own. A set of many small pairs is mostly such
// roots: their system calls then run beside the calling thread's own work on
// the pair before (its list, its comparison), not after it.
#ifndef KELMOT_SCAN_ROOTS_AHEAD_H_
#define KELMOT_SCAN_ROOTS_AHEAD_H_

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scan/scan_pool.h"

namespace kelmot {

class RootsAhead {
 public:
  // Starts listing `roots` (each a folder ending in a separator; an empty one
  // is passed over) in their order. Listings not yet taken hold at most about
  // `max_ahead` bytes (and one listing more); beyond it the thread waits for
  // Take to free half of it.
  explicit RootsAhead(std::vector<std::string> roots, size_t max_ahead = kMaxAhead);
  // Stops the thread; listings nobody took are dropped.
  ~RootsAhead();
  RootsAhead(const RootsAhead&) = delete;
  RootsAhead& operator=(const RootsAhead&) = delete;

  // The listing of roots()[i] into *listing; while the thread is at it, the
  // caller lists the roots after it meanwhile, and waits only when none is
  // left. False when the thread has not begun it (the caller lists the folder
  // itself, which the thread then passes over). Each i is asked for at most
  // once, in increasing order; the listings of the roots passed over are
  // dropped.
  bool Take(size_t i, Listing* listing);

  const std::vector<std::string>& roots() const { return roots_; }

  // True when the thread has listed (or passed over) every root and is done.
  bool AllListed();

  static constexpr size_t kMaxAhead = size_t{4} << 20;

 private:
  void Work();

  const std::vector<std::string> roots_;
  const size_t max_ahead_;
  std::mutex mutex_;
  std::condition_variable work_;   // room freed, or stop
  std::condition_variable ready_;  // the listing Take waits for is done
  size_t next_ = 0;                // the next root the thread lists
  size_t taken_ = 0;               // the first root still wanted
  size_t listing_ = SIZE_MAX;      // the root the thread is at, if any
  std::map<size_t, Listing> done_;
  size_t done_bytes_ = 0;
  bool finished_ = false;  // the thread is done
  bool waiting_ = false;   // the thread waits for room
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace kelmot

#endif  // KELMOT_SCAN_ROOTS_AHEAD_H_
