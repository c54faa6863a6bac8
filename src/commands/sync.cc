// The Synchronize command (S): both directions. A pair with a stored list
// is compared in three states (the source and the destination now, and the
// stored list as the state both shared), so that each side's changes reach
// the other and conflicts are kept; a pair without one, or whose destination
// cannot be read, is compared as by the backup command, then backwards.
#include <ctime>
#include <string>

#include "apply/copy_run.h"
#include "apply/delete_run.h"
#include "apply/keep_run.h"
#include "apply/versions.h"
#include "backupset/set_file.h"
#include "commands/command_steps.h"
#include "commands/commands.h"
#include "console/console.h"
#include "run/run_log.h"
#include "run/run_state.h"
#include "scan/compare.h"
#include "scan/three_way.h"

namespace kelmot {

void DoSync(std::unique_ptr<ScanAhead>* ahead) {
  int32_t kept_newer_file = NewerFile;
  if (!PrepareRun(true, &kept_newer_file, ahead)) return;
  if (KeepVersions && !CompareOnly) PruneVersionsOfSet(true, std::time(nullptr));
  for (int i = 0; i < TheSet.Count(); ++i) {
    if (TheSet.Pair(i).dstnow) {
      ThreeWayCompare(i, kept_newer_file);
    } else {
      Compare(i);
      BCompare(i);
    }
  }
  int32_t total = ReportLoop(true, /*guard=*/true);

  if (total == 0 && ShowDiff) ConsoleWriteLine("no differences");
  StartCheckpoints();
  if (!CompareOnly) KeepRun();
  SyncCopy = true;
  if (!CompareOnly && total > 0) CopyRun();
  SyncCopy = false;
  if (!CompareOnly) DeleteRun();
  StopCheckpoints();
  for (int i = 0; i < TheSet.Count(); ++i) TheSet.Pair(i).copylist.reset();
  for (int i = 0; i < TheSet.Count(); ++i) {
    tslot1& pair = TheSet.Pair(i);
    pair.dellist.reset();
    pair.keeplist.reset();
    pair.dstnow.reset();
  }

  if (total > 0 || !ShowDiff) ConsoleWriteLine("Total:");
  ConsoleWriteLine("   Copied:" + std::to_string(CopiedCount) + " bytes " +
                   FormatGeneral15(CopiedBytes));
  ConsoleWriteLine("   Deleted:" + std::to_string(DeletedCount));
  ConsoleWriteLine("   Errors:" + std::to_string(ErrorCount));
  ConsoleWriteLine("");
  ConsoleWriteLine("Found:");
  ConsoleWriteLine("   new files:" + std::to_string(NewCount));
  ConsoleWriteLine("   updated files:" + std::to_string(UpdatedCount));
  ConsoleWriteLine("   to delete files:" + std::to_string(DeleteCount));
  WriteLog("SyncTotal: Copied " + std::to_string(CopiedCount) + "  bytes " +
               FormatGeneral15(CopiedBytes) + "   Errors " + std::to_string(ErrorCount),
           2);
  WriteLog(FoundLogText() + "   to delete files " + std::to_string(DeleteCount), 2);
  NewerFile = kept_newer_file;
}

}  // namespace kelmot
