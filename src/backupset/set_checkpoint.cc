// Saving the set file during a long copy or deletion run.
#include <chrono>

#include "backupset/backupset.h"
#include "backupset/set_file.h"
#include "run/run_log.h"
#include "run/run_state.h"

namespace kelmot {

namespace {

using Clock = std::chrono::steady_clock;

bool g_active = false;
Clock::time_point g_last;
Clock::duration g_last_cost{};

}  // namespace

void StartCheckpoints() {
  g_active = !CompareOnly && !SetFileUnreadable() && CheckpointSeconds >= 0;
  g_last = Clock::now();
  // No cost yet, so the first checkpoint waits for CheckpointSeconds alone, however long a save in
  // an earlier run took.
  g_last_cost = Clock::duration::zero();
}

void StopCheckpoints() {
  g_active = false;
}

void Checkpoint() {
  if (!g_active) return;
  const Clock::time_point now = Clock::now();
  const Clock::duration since = now - g_last;
  if (since < std::chrono::seconds(CheckpointSeconds) || since < 10 * g_last_cost) return;
  WriteLog("checkpoint", 3);
  if (!SaveSet()) g_active = false;
  // The clock is read again after the save, so the next wait starts at its end: a save of 8
  // seconds holds the next back for at least 80.
  g_last = Clock::now();
  g_last_cost = g_last - now;
}

}  // namespace kelmot
