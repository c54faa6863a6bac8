/*
 * Moves the losing file of each conflict to another name below its own root, then brings the
 * pair's lists in line with what happened. KeepRun() chooses the side and calls KeepAside(), which
 * uses the versions folder or tries names from ConflictKey(). It has to run before the copies,
 * because a failed move cancels the copy of that key.
 */
#include "apply/keep_run.h"

#include <string>
#include <string_view>

#include "apply/copier.h"
#include "apply/versions.h"
#include "backupset/set_file.h"
#include "console/console.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "run/run_log.h"
#include "run/run_state.h"

namespace kelmot {

std::string ConflictKey(std::string_view key, const std::string& stamp, int attempt) {
  const size_t name_at = key.size() - NamePart(key).size();
  size_t dot = key.rfind('.');
  // A dot in a folder name or at the start of the name begins no extension: "a.b/readme" gets its
  // suffix at the end, while "a.b/x.tar.gz" gets it before ".gz".
  if (dot == std::string_view::npos || dot <= name_at) dot = key.size();
  std::string kept(key.substr(0, dot));
  kept += ".conflict-" + stamp;
  if (attempt > 1) kept += "-" + std::to_string(attempt);
  kept.append(key.substr(dot));
  return kept;
}

namespace {

// How many names are tried for one losing file before it is given up.
constexpr int kAttempts = 100;

void Complain(const std::string& text) {
  WriteLog(text, 1);
  if (ShowErrors) ConsoleWriteLine(ToOem(text));
}

// Moves root+key out of the way: 0 with *kept set to where it went (empty
// when nothing was there to keep), or the error.
int KeepAside(const std::string& root, const std::string& key, std::string* kept) {
  kept->clear();
  if (!IsSafeKey(key)) return Sys().ErrorCode(ErrorKind::kUnsafeKey);
  if (KeepVersions) {
    bool moved = false;
    int code = KeepVersion(root, key, &moved);
    // Success without a move leaves the name empty, which KeepRun() takes as nothing to report.
    if (code == 0 && moved) *kept = VersionKey(key);
    return code;
  }
  int code = 0;
  // Attempt 1 has no number and the last name tried ends in "-100" before the extension.
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    *kept = ConflictKey(key, VersionStamp, attempt);
    code = Sys().MoveBelowRoot(root, key, *kept);
    if (code == 0) return 0;
    if (!Sys().PathExists(root + *kept)) break;  // not a name taken: another failure
  }
  // No name was used, so none is handed back with the last error.
  kept->clear();
  return code;
}

}  // namespace

void KeepRun() {
  for (int n = 0; n < TheSet.Count(); ++n) {
    tslot1& pair = TheSet.Pair(n);
    if (!pair.keeplist || pair.declined) continue;
    filerec& keeplist = *pair.keeplist;
    const std::string source_root = SourceRoot(pair);
    const std::string destination_root = DestinationRoot(pair);
    const int count = keeplist.Count();
    for (int i = 0; i < count; ++i) {
      const std::string key(keeplist.Key(i));
      const bool on_source = keeplist.Record(i)->action() == actKeepSource;
      const std::string& root = on_source ? source_root : destination_root;
      std::string kept;
      int code = KeepAside(root, key, &kept);
      if (code != 0) {
        ++ErrorCount;
        Complain("Can't keep " + root + key + " aside, its conflict is left (" +
                 std::to_string(code) + ") " + ChangeFailureText(code));
        // The dstfiles entry stays here, since the losing file was not moved.
        if (pair.copylist) pair.copylist->Remove(key);
        continue;
      }
      if (!kept.empty()) {
        const std::string line = "conflict: kept " + root + key + " as " + root + kept;
        WriteLog(line, 1);
        ConsoleWriteLine(ToOem(line));
      }
      if (pair.dstfiles) pair.dstfiles->Remove(key);
    }
  }
}

}  // namespace kelmot
