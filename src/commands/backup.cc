// The Backup command (B): brings every pair's destination up to date with its
// source.
#include <ctime>
#include <string>

#include "apply/copy_run.h"
#include "apply/versions.h"
#include "backupset/set_file.h"
#include "commands/command_steps.h"
#include "commands/commands.h"
#include "console/console.h"
#include "run/run_log.h"
#include "run/run_state.h"
#include "scan/compare.h"

namespace kelmot {

// Scans come first, then the comparisons that fill each copylist, then the report loop that can
// decline a pair, and only then the copying; when PrepareRun returns false, nothing after it runs.
void DoBackup(std::unique_ptr<ScanAhead>* ahead) {
  if (!PrepareRun(false, nullptr, ahead)) return;
  if (KeepVersions && !CompareOnly) PruneVersionsOfSet(false, std::time(nullptr));
  for (int i = 0; i < TheSet.Count(); ++i) Compare(i);
  int32_t total = ReportLoop(false, /*guard=*/true);

  if (total == 0 && ShowDiff) ConsoleWriteLine("no differences");
  // total also counts the entries of declined pairs, so a positive value does not mean that a pair
  // was accepted.
  if (!CompareOnly && total > 0) {
    StartCheckpoints();
    CopyRun();
    StopCheckpoints();
  }
  for (int i = 0; i < TheSet.Count(); ++i) TheSet.Pair(i).copylist.reset();

  ReportCopyTotals(total);
}

}  // namespace kelmot
