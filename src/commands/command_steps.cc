#include "commands/command_steps.h"

#include <string>

#include "commands/commands.h"
#include "console/console.h"
#include "platform/platform.h"
#include "run/fatal_error.h"
#include "run/run_log.h"
#include "run/run_state.h"
#include "scan/search.h"
#include "scan/tree_map.h"

namespace kelmot {

bool PrepareRun(bool sync, int32_t* kept_newer_file, std::unique_ptr<ScanAhead>* ahead) {
  int count = TheSet.Count();
  if (count == 0) return false;
  for (int i = 0; i < count; ++i) {
    const tslot1& pair = TheSet.Pair(i);
    if (pair.source.empty()) {
      ConsoleWriteLine(ToOem("source path N" + std::to_string(i + 1) + " is empty"));
      MarkRunFailed();
      return false;
    }
    if (pair.destination.empty()) {
      ConsoleWriteLine(ToOem("destination path N" + std::to_string(i + 1) + " is empty"));
      MarkRunFailed();
      return false;
    }
  }

  // Pairs that feed each other would copy a tree into itself on every run:
  // refused before anything is scanned or written.
  TreeMap trees(&TheSet);
  if (std::string cycle = trees.CycleText(); !cycle.empty()) {
    WriteLog(cycle, 1);
    throw ExitRun{1, cycle};
  }
  for (int i = 0; i < count; ++i) {
    tslot1& pair = TheSet.Pair(i);
    pair.source_filter = trees.SourceFilter(i);
    pair.destination_filter = trees.DestinationFilter(i);
    pair.source_left_out = 0;
    pair.destination_left_out = 0;
  }

  ZeroCounters();
  if (sync) {
    if (kept_newer_file != nullptr) *kept_newer_file = NewerFile;
    NewerFile = 3;
  }
  for (int i = 0; i < count; ++i) {
    if (!TheSet.Pair(i).listed) SearchDestination(i, ahead);
  }
  for (int i = 0; i < count; ++i) {
    tslot1& pair = TheSet.Pair(i);
    Search(pair.source, pair.single != 0, ahead, pair.source_filter.get(), &pair.source_left_out);
    pair.srcfiles = std::move(CurrentList);
    pair.source_incomplete = LastScanIncomplete();
    pair.source_problem = LastScanProblemPath();
  }
  // A tree listed ahead that no scan took (another tree, or one file) stops.
  if (ahead != nullptr) ahead->reset();
  return true;
}

int32_t ReportLoop(bool sync) {
  int32_t total = 0;
  int count = TheSet.Count();
  for (int i = 0; i < count; ++i) {
    tslot1& pair = TheSet.Pair(i);
    pair.declined = 0;
    std::string title = "differences from " + pair.source + " to " + pair.destination;
    if (!CompareOnly) title.insert(0, "Apply ");
    int32_t copies = pair.copylist ? pair.copylist->Count() : 0;
    int32_t deletions = sync && pair.dellist ? pair.dellist->Count() : 0;
    bool has_dellist = sync && pair.dellist != nullptr;
    if (CompareOnly && (pair.source_left_out > 0 || pair.destination_left_out > 0)) {
      std::string line = "exclusions left out " + std::to_string(pair.source_left_out) +
                         " entries of " + pair.source;
      if (pair.destination_left_out > 0) {
        line += " and " + std::to_string(pair.destination_left_out) + " of " + pair.destination;
      }
      ConsoleWriteLine(ToOem(line));
    }
    if (copies == 0 && !has_dellist) continue;
    total += copies + deletions;
    if (ShowDiff || CompareOnly) pair.declined = ShowList(pair, title) ? 0 : 1;
  }
  return total;
}

std::string FoundLogText() {
  return "        found new files " + std::to_string(NewCount) + "   update files " +
         std::to_string(UpdatedCount);
}

}  // namespace kelmot
