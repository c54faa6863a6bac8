#include <memory>
#include <string>
#include <string_view>

#include "backupset/filerec.h"
#include "console/console.h"
#include "platform/platform.h"
#include "run/question.h"
#include "run/run_log.h"
#include "run/run_state.h"
#include "scan/compare.h"
#include "scan/scan_filter.h"

namespace kelmot {

namespace {

enum class Decision { kLeave, kErase, kCopyBack, kAsk };

Decision Policy() {
  switch (ExistFile) {
    case 0:
      return CompareOnly ? Decision::kLeave : Decision::kAsk;
    case 2:
      return Decision::kErase;
    case 3:
      return Decision::kCopyBack;
    default:
      return Decision::kLeave;
  }
}

// Whether the destination's entry `key` is left out (a stored list holds
// entries that no scan filtered): it stays as it is, whatever the policy.
bool LeftOut(tslot1& pair, std::string_view key) {
  if (!pair.destination_filter) return false;
  ScanFilter::Verdict verdict = pair.destination_filter->CheckStoredKey(key);
  if (verdict == ScanFilter::Verdict::kExcluded) ++pair.destination_left_out;
  return verdict != ScanFilter::Verdict::kTaken;
}

// Whether the destination list holds a file that the source scan lacks.
bool HasDestinationOnly(tslot1& pair, filerec& dst, filerec& src) {
  int count = dst.Count();
  KeyCursor lookup(src);
  for (int i = 0; i < count; ++i) {
    std::string_view key = dst.Key(i);
    if (lookup.Find(key) == nullptr && !LeftOut(pair, key)) return true;
  }
  return false;
}

}  // namespace

void ReportDestinationOnlyLeft(const tslot1& pair) {
  const std::string& path = pair.source_problem.empty() ? pair.source : pair.source_problem;
  const std::string message = "source " + path +
                              " could not be read completely; files only on the destination "
                              "are left as they are";
  WriteLog(message, 1);
  if (ShowErrors) ConsoleWriteLine(ToOem(message));
  MarkRunFailed();
}

void BCompare(int n) {
  WriteLog("bcompare begin", 3);
  tslot1& pair = TheSet.Pair(n);
  filerec none;  // stands in for a list the pair lacks
  filerec& src = pair.srcfiles ? *pair.srcfiles : none;
  filerec& dst = pair.dstfiles ? *pair.dstfiles : none;
  if (!pair.copylist) pair.copylist = std::make_unique<filerec>(filerec::kView);
  Decision policy = Policy();

  // A refused pair has been reported already; nothing is decided for it.
  if (pair.refused) {
    WriteLog("bcompare end", 3);
    return;
  }
  // A pair whose source was not scanned at all counts as incompletely scanned.
  if (pair.source_incomplete || !pair.srcfiles) {
    // Files missing from a partial scan would look deleted on the source: never
    // erase or copy back on that ground.
    if (policy != Decision::kLeave && HasDestinationOnly(pair, dst, src)) {
      ReportDestinationOnlyLeft(pair);
    }
    WriteLog("bcompare end", 3);
    return;
  }

  if (policy != Decision::kLeave) {
    int count = dst.Count();
    KeyCursor lookup(src);
    for (int i = 0; i < count; ++i) {
      std::string_view key = dst.Key(i);
      if (lookup.Find(key) != nullptr || LeftOut(pair, key)) continue;
      Decision decision = policy;
      if (decision == Decision::kAsk) {
        std::string line = "file \"";
        line.append(key);
        line.append("\" exits on Destination but not on Source!  Don't touch/Erase/Copy to source");
        uint8_t answer = AskQuestion(ToOem(line));
        decision = answer == 'C'   ? Decision::kCopyBack
                   : answer == 'E' ? Decision::kErase
                                   : Decision::kLeave;
      }
      fileinfo* r = dst.Record(i);
      if (decision == Decision::kCopyBack) {
        RecordDifference(*pair.copylist, key, r, actDestOnlyToSource, "new file on destination ", 4,
                         &NewCount);
      } else if (decision == Decision::kErase) {
        if (!pair.dellist) pair.dellist = std::make_unique<filerec>(filerec::kView);
        RecordDifference(*pair.dellist, key, r, actDestOnlyDelete,
                         "new file on destination to delete ", 4, &DeleteCount);
      }
    }
  }
  WriteLog("bcompare end", 3);
}

}  // namespace kelmot
