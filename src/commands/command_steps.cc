#include "commands/command_steps.h"

#include <string>
#include <utility>
#include <vector>

#include "apply/copier.h"
#include "commands/commands.h"
#include "console/console.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "run/fatal_error.h"
#include "run/parallel_for.h"
#include "run/run_log.h"
#include "run/run_state.h"
#include "scan/roots_ahead.h"
#include "scan/search.h"
#include "scan/tree_map.h"

namespace kelmot {

namespace {

// `path` without its final separators, so that a file named as a folder
// ("file/") is seen as the file it is; a root ("/", "C:\\") stays whole.
std::string WithoutFinalSeparator(std::string path) {
  while (path.size() > 1 && EndsWithSeparator(path) && !(path.size() == 3 && path[1] == ':')) {
    path.pop_back();
  }
  return path;
}

// Why the pair's source cannot be backed up at all, or "" when it can: a
// missing root (a typo, "~/" in a set file, an unmounted drive) must not pass
// for an empty tree.
std::string SourceRefusal(const tslot1& pair) {
  const std::string path = pair.single ? pair.source : WithoutFinalSeparator(pair.source);
  FileData data;
  if (int code = Sys().GetFileData(path, &data); code != 0) {
    return "source " + pair.source + " cannot be read (" + std::to_string(code) + ") " +
           SystemErrorText(code);
  }
  const bool folder = (data.attr & kAttrDirectory) != 0;
  if (!pair.single && !folder) return "source " + pair.source + " is not a folder";
  if (pair.single && !Sys().FileExists(path)) return "source " + pair.source + " is not a file";
  return std::string();
}

// Why the pair's destination must not be written into, or "" when it may: a
// stored list that records files, no other destination, and a root that
// holds nothing at all (the mount point of a drive that is not mounted).
// Copies made there would be recorded as the drive's state.
std::string DestinationRefusal(const tslot1& pair) {
  if (!pair.dstfiles || pair.dstfiles->Count() == 0 || HasOtherDestination(pair)) {
    return std::string();
  }
  // A root that is not there at all is left to the copier, which does not
  // make it for a pair whose list records files (see CopyPair).
  const std::string root = DestinationRoot(pair);
  // The first file the list records, when it is there, shows that the root
  // holds an entry: one call instead of reading the folder.
  if (Sys().PathExists(root + std::string(pair.dstfiles->Key(0)))) return std::string();
  bool any = true;
  if (Sys().FolderHoldsEntries(root, &any) == 0 && !any) {
    return "destination " + root + " holds none of the " + std::to_string(pair.dstfiles->Count()) +
           " files its list records; is the drive mounted?";
  }
  return std::string();
}

// Decides, before anything is scanned, which pairs are refused, and reports
// each one. The checks of a set of many pairs are made on the scan's threads:
// they are a few system calls a pair, and the reports come in pair order.
void RefusePairsOutOfReach(bool writes_destination) {
  const int count = TheSet.Count();
  std::vector<std::string> refusals(static_cast<size_t>(count));
  ParallelFor(count, WorkerThreads, [&refusals, writes_destination](int i) {
    const tslot1& pair = TheSet.Pair(i);
    std::string why = SourceRefusal(pair);
    if (!why.empty()) {
      why += "; nothing is copied or deleted for this pair";
    } else if (writes_destination) {
      why = DestinationRefusal(pair);
    }
    refusals[static_cast<size_t>(i)] = std::move(why);
  });
  for (int i = 0; i < count; ++i) {
    tslot1& pair = TheSet.Pair(i);
    const std::string& why = refusals[static_cast<size_t>(i)];
    pair.refused = !why.empty();
    if (!pair.refused) continue;
    WriteLog(why, 1);
    if (ShowErrors) ConsoleWriteLine(ToOem(why));
    MarkRunFailed();
  }
}

// The source roots that a set of many pairs has listed ahead of their scans:
// each pair's that is scanned as a tree, and not the tree that `ahead` already
// lists. The listing of a root that is then refused is never taken. nullptr when the scan has no
// workers or there are too few pairs to gain by it.
std::unique_ptr<RootsAhead> StartRootsAhead(const std::unique_ptr<ScanAhead>* ahead) {
  const int count = TheSet.Count();
  if (WorkerThreads < 2 || count < 4) return nullptr;
  std::vector<std::string> roots(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const tslot1& pair = TheSet.Pair(i);
    if (pair.single) continue;
    std::string root = pair.source;
    AddSeparator(&root);
    if (ahead != nullptr && *ahead && (*ahead)->root == root) continue;
    roots[static_cast<size_t>(i)] = std::move(root);
  }
  return std::make_unique<RootsAhead>(std::move(roots));
}

}  // namespace

bool PrepareRun(bool sync, int32_t* kept_newer_file, std::unique_ptr<ScanAhead>* ahead,
                bool writes_destination) {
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
  // A set file moved from the other system: its roots would be made as odd
  // names here ("C:\Data\" below the current directory on Linux) or name
  // nothing, and the run would back up nothing without a word.
  for (int i = 0; i < count; ++i) {
    const tslot1& pair = TheSet.Pair(i);
    const std::pair<const char*, const std::string*> roots[] = {
        {"source", &pair.source},
        {"destination", &pair.destination},
        {"other destination", &pair.adestination}};
    for (const auto& [what, root] : roots) {
      if (!IsOtherSystemPath(*root)) continue;
      std::string message = std::string(what) + " path N" + std::to_string(i + 1) + " " + *root +
                            " cannot exist on this system: the set file was made on another one";
      WriteLog(message, 1);
      ConsoleWriteLine(ToOem(message));
      MarkRunFailed();
      return false;
    }
  }

  // The source roots are listed from here on, while this thread maps the
  // trees and checks the roots.
  std::unique_ptr<RootsAhead> roots_ahead = StartRootsAhead(ahead);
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
  RefusePairsOutOfReach(writes_destination);
  // The pairs whose destination the two-way sync looks at besides its stored
  // list; the others' destinations are scanned into that list first.
  std::vector<char> look_at_destination(static_cast<size_t>(count), 0);
  for (int i = 0; i < count; ++i) {
    tslot1& pair = TheSet.Pair(i);
    if (pair.refused) continue;
    if (!pair.listed) {
      SearchDestination(i, ahead);
    } else if (sync) {
      look_at_destination[static_cast<size_t>(i)] = 1;
    }
  }
  for (int i = 0; i < count; ++i) {
    tslot1& pair = TheSet.Pair(i);
    pair.dstnow.reset();
    if (pair.refused) {
      // Nothing to compare: no copies, and (as for any source not read
      // completely) no deletions.
      pair.srcfiles.reset();
      pair.source_incomplete = true;
      pair.source_problem = pair.source;
      continue;
    }
    // The destination's folders are listed by workers while this thread walks
    // the source, and walked from what they listed right after it.
    std::unique_ptr<ScanAhead> destination_ahead;
    if (look_at_destination[static_cast<size_t>(i)] && !pair.single) {
      destination_ahead = StartTreeAhead(pair.destination, pair.destination_filter);
    }
    // A root listed ahead is walked on from its listing; the tree listed
    // ahead of the load (`ahead`) stays for the scan it belongs to.
    std::unique_ptr<ScanAhead> root_ahead;
    if (roots_ahead) {
      Listing listing;
      if (roots_ahead->Take(static_cast<size_t>(i), &listing)) {
        root_ahead = TreeListedAt(roots_ahead->roots()[static_cast<size_t>(i)], pair.source_filter,
                                  std::move(listing));
      }
    }
    // With a stored list, the scan looks its files up in it as it finds them.
    ScanGuide guide;
    if (pair.listed) guide.stored = pair.dstfiles.get();
    Search(pair.source, pair.single != 0, root_ahead ? &root_ahead : ahead,
           pair.source_filter.get(), &pair.source_left_out, &guide);
    pair.srcfiles = std::move(CurrentList);
    pair.guided_stamps = {0, 0};
    if (guide.stored != nullptr) {
      pair.guided_stamps = {pair.srcfiles->Stamp(), guide.stored->Stamp()};
      pair.guided_unchanged = guide.unchanged == guide.files;
    }
    pair.source_incomplete = LastScanIncomplete();
    pair.source_problem = LastScanProblemPath();
    if (!look_at_destination[static_cast<size_t>(i)]) continue;
    std::string problem;
    if (!SearchDestinationNow(i, &destination_ahead, &problem)) {
      const std::string message = "destination " + problem +
                                  " could not be read completely; its stored list stands in for it";
      WriteLog(message, 1);
      if (ShowErrors) ConsoleWriteLine(ToOem(message));
    }
  }
  // A tree listed ahead that no scan took (another tree, or one file) stops.
  if (ahead != nullptr) ahead->reset();
  return true;
}

bool GuardMassChange(int n, bool sync) {
  if (MaxChange <= 0) return false;
  const tslot1& pair = TheSet.Pair(n);
  const int64_t listed = pair.dstfiles ? pair.dstfiles->Count() : 0;
  int64_t changes = sync && pair.dellist ? pair.dellist->Count() : 0;
  if (pair.copylist) {
    const int count = pair.copylist->Count();
    for (int i = 0; i < count; ++i) {
      const uint8_t action = pair.copylist->Record(i)->action();
      // New files overwrite nothing.
      if (!CopiesNewFile(action)) ++changes;
    }
  }
  constexpr int64_t kAtLeast = 100;
  const bool over = changes >= kAtLeast && changes * 100 > int64_t{MaxChange} * listed;
  if (!over && !ShowDiff && !CompareOnly) return false;
  const int64_t percent = listed > 0 ? changes * 100 / listed : 0;
  std::string line = "pair N" + std::to_string(n + 1) + " " + pair.source + ": " +
                     std::to_string(changes) + " of " + std::to_string(listed) +
                     " files listed would be overwritten or deleted (" + std::to_string(percent) +
                     "%)";
  if (over) {
    line += ", more than MaxChange=" + std::to_string(MaxChange) + "%";
    if (!ShowDiff && !CompareOnly) {
      line += "; nothing is applied to this pair (run with /d to decide)";
    }
  }
  WriteLog(line, over ? 1 : 3);
  ConsoleWriteLine(ToOem(line));
  return over;
}

int32_t ReportLoop(bool sync, bool guard) {
  int32_t total = 0;
  int count = TheSet.Count();
  for (int i = 0; i < count; ++i) {
    tslot1& pair = TheSet.Pair(i);
    pair.declined = 0;
    std::string title = "differences from " + pair.source + " to " + pair.destination;
    if (!CompareOnly) title.insert(0, "Apply ");
    int32_t copies = pair.copylist ? pair.copylist->Count() : 0;
    int32_t deletions = sync && pair.dellist ? pair.dellist->Count() : 0;
    int32_t kept = sync && pair.keeplist ? pair.keeplist->Count() : 0;
    bool has_dellist = sync && pair.dellist != nullptr;
    if (CompareOnly && (pair.source_left_out > 0 || pair.destination_left_out > 0)) {
      std::string line = "exclusions left out " + std::to_string(pair.source_left_out) +
                         " entries of " + pair.source;
      if (pair.destination_left_out > 0) {
        line += " and " + std::to_string(pair.destination_left_out) + " of " + pair.destination;
      }
      ConsoleWriteLine(ToOem(line));
    }
    if (copies == 0 && !has_dellist && kept == 0) continue;
    total += copies + deletions + kept;
    if (guard && GuardMassChange(i, sync) && !ShowDiff && !CompareOnly) {
      pair.declined = 1;
      MarkRunFailed();
      continue;
    }
    if (ShowDiff || CompareOnly) pair.declined = ShowList(pair, title) ? 0 : 1;
  }
  return total;
}

std::string FoundLogText() {
  return "        found new files " + std::to_string(NewCount) + "   update files " +
         std::to_string(UpdatedCount);
}

void ReportCopyTotals(int total) {
  if ((total > 0 || !ShowDiff) && ShowProgress) {
    ConsoleWriteLine("Total:");
    ConsoleWriteLine("   Copied:" + std::to_string(CopiedCount) + "  bytes " +
                     FormatGeneral15(CopiedBytes));
    ConsoleWriteLine("   Errors:" + std::to_string(ErrorCount));
    ConsoleWriteLine("");
    ConsoleWriteLine("Found:");
    ConsoleWriteLine("   new files:" + std::to_string(NewCount));
    ConsoleWriteLine("   updated files:" + std::to_string(UpdatedCount));
  }
  WriteLog("Total: Copied " + std::to_string(CopiedCount) + " bytes " +
               FormatGeneral15(CopiedBytes) + "   Errors " + std::to_string(ErrorCount),
           2);
  WriteLog(FoundLogText(), 2);
}

}  // namespace kelmot
