#include "scan/compare.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backupset/filerec.h"
#include "console/console.h"
#include "platform/platform.h"
#include "run/question.h"
#include "run/run_log.h"
#include "run/run_state.h"
#include "scan/exact_keys.h"

namespace kelmot {

void RecordDifference(filerec& list, std::string_view key, fileinfo* record, uint8_t action,
                      const char* log_text, int32_t level, int32_t* counter) {
  record->set_action(action);
  list.Add(key, record);
  if (LogLevel >= level) {
    std::string message = log_text;
    message.append(key);
    WriteLog(message, level);
  }
  ++*counter;
}

bool SameFile(const fileinfo& s, fileinfo* d) {
  if (!SameOrCopy(s, *d, CheckAttr)) return false;
  if (!d->exact() && s.exact()) d->TakeExact(s);
  return true;
}

namespace {

// A changed file: counted as updated, logged at level 4.
void Record(filerec& copylist, std::string_view key, fileinfo* record, uint8_t action,
            const char* log_text) {
  RecordDifference(copylist, key, record, action, log_text, 4, &UpdatedCount);
}

// True when no source file differs from its destination entry: every source
// key has a destination entry of exactly its bytes that describes the same
// file. That is what most runs find, and it is found without sorting the
// source list; any other outcome is left to the comparison in key order.
// Destination-only keys do not matter here.
bool NothingDiffers(filerec& src, filerec& dst) {
  std::unique_ptr<ExactKeys> lookup;  // made for the first source key
  return src.VisitUnsorted([&](std::string_view key, const fileinfo* s) {
    if (!lookup) lookup = std::make_unique<ExactKeys>(dst);
    fileinfo* d = lookup->Find(key);
    return d != nullptr && SameFile(*s, d);
  });
}

constexpr const char* kOverwriteLog = "file on dest is newer than on source (overwrite) ";
constexpr const char* kToSourceLog = "file on dest is newer than on source (copy to source) ";

}  // namespace

void Compare(int n) {
  WriteLog("compare begin", 3);
  tslot1& pair = TheSet.Pair(n);
  pair.copylist = std::make_unique<filerec>(filerec::kView);
  filerec& copylist = *pair.copylist;
  filerec none;  // stands in for a list the pair lacks
  filerec& src = pair.srcfiles ? *pair.srcfiles : none;
  filerec& dst = pair.dstfiles ? *pair.dstfiles : none;

  // A source scan that looked its files up in the destination list (ScanGuide)
  // already knows whether any of them differs, if neither list changed since.
  const bool guided = pair.srcfiles && pair.dstfiles &&
                      pair.guided_stamps.first == pair.srcfiles->Stamp() &&
                      pair.guided_stamps.second == pair.dstfiles->Stamp();
  if (guided ? pair.guided_unchanged : NothingDiffers(src, dst)) {
    WriteLog("compare end", 3);
    return;
  }

  // Both lists are sorted by the same key order, so the lookups of the source
  // keys, taken in order, walk the destination list once.
  int count = src.Count();
  KeyCursor lookup(dst);
  for (int i = 0; i < count; ++i) {
    std::string_view key = src.Key(i);
    fileinfo* s = src.Record(i);
    fileinfo* d = lookup.Find(key);
    if (d == nullptr) {
      RecordDifference(copylist, key, s, actNewOnSource, "new file on source ", 4, &NewCount);
      continue;
    }
    // A copy is given its owner's write bit when the read-only attribute is
    // not kept: a destination that differs in that alone holds the file.
    const Change change =
        SameOrCopy(*s, *d, CheckAttr) ? Change::kNone : CompareRecords(*s, *d, CheckAttr);
    if (change == Change::kNone) {
      if (!d->exact() && s->exact()) d->TakeExact(*s);
      continue;
    }
    if (change == Change::kMode) {
      // Only the permission bits: the copy takes them, its data stays.
      RecordDifference(copylist, key, s, actModeOnSource, "changed file on source (mode) ", 3,
                       &UpdatedCount);
      continue;
    }
    if (change == Change::kAttr) {
      // An attribute-only difference is a secondary one: level 3.
      RecordDifference(copylist, key, s, actAttrOnSource, "changed file on source (attr)", 3,
                       &UpdatedCount);
      continue;
    }
    if (CompareTimes(*s, *d) >= 0) {
      Record(copylist, key, s, actChangedOnSource, "changed file on source ");
      continue;
    }
    // The destination file is newer.
    if (NewerFile == 2) {
      Record(copylist, key, s, actOverwriteNewer, kOverwriteLog);
    } else if (NewerFile == 3) {
      Record(copylist, key, s, actNewerToSource, kToSourceLog);
    } else if (NewerFile == 0 && !CompareOnly) {
      std::string line = "file \"";
      line.append(key);
      line.append(
          "\" on Destination is newer than on Source!  Don't touch/Overwrite/Copy to source");
      uint8_t answer = AskQuestion(ToOem(line));
      if (answer == 'O') {
        Record(copylist, key, s, actOverwriteNewer, kOverwriteLog);
      } else if (answer == 'C') {
        Record(copylist, key, s, actNewerToSource, kToSourceLog);
      }
    }
  }
  WriteLog("compare end", 3);
}

}  // namespace kelmot
