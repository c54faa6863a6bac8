#include "apply/delete_run.h"

#include <string>

#include "apply/copier.h"
#include "apply/versions.h"
#include "backupset/set_file.h"
#include "console/console.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "run/run_log.h"
#include "run/run_state.h"

namespace kelmot {

namespace {

// A deletion that found nothing to delete: the file, or its folder, is not there.
bool IsGone(int code) {
  return code != 0 && Sys().IsError(code, ErrorKind::kNotFound);
}

void Complain(const std::string& text) {
  WriteLog(text, 1);
  if (ShowErrors) ConsoleWriteLine(ToOem(text));
}

}  // namespace

void DeleteRun() {
  for (int n = 0; n < TheSet.Count(); ++n) {
    tslot1& pair = TheSet.Pair(n);
    if (!pair.dellist || pair.declined) continue;
    filerec& dellist = *pair.dellist;
    std::string destination_root = pair.destination;
    if (!EndsWithSeparator(destination_root)) destination_root += Separator();
    const std::string source_root = SourceRoot(pair);

    // Behind a missing root (an unmounted drive) the files are not gone: they
    // are out of reach, and their entries stay. Each root is looked at once.
    int destination_there = -1, source_there = -1;  // -1: not looked at yet

    const int count = dellist.Count();
    for (int i = 0; i < count; ++i) {
      Checkpoint();  // what the entries before this one did is recorded now and then
      const std::string key(dellist.Key(i));
      // The two-way sync also deletes on the source.
      const bool on_source = dellist.Record(i)->action() == actSourceDelete;
      const std::string& root = on_source ? source_root : destination_root;
      int& there = on_source ? source_there : destination_there;
      const std::string path = root + key;
      // Only a name that stays under the pair's root is ever
      // deleted, and never through a link (the platform resolves each folder).
      bool kept = false;
      int code = Sys().ErrorCode(ErrorKind::kUnsafeKey);
      if (IsSafeKey(key) && KeepVersions) {
        // Kept among the older versions instead of deleted.
        code = KeepVersion(root, key, &kept);
        if (code == 0 && !kept) code = Sys().ErrorCode(ErrorKind::kNotFound);
      } else if (IsSafeKey(key)) {
        code = Sys().DeleteFileAt(root, key);
      }
      if (IsGone(code) && there < 0) there = Sys().DirectoryExists(root) ? 1 : 0;
      if (IsGone(code) && there == 1) {
        // Already gone (an earlier run ended before it could record the
        // deletion, or someone else removed it): what was wanted is done.
        if (pair.dstfiles) pair.dstfiles->Remove(key);
        continue;
      }
      if (code != 0) {
        ++DeleteErrorCount;
        Complain("Can't delete file " + path + " (" + std::to_string(code) + ") " +
                 ChangeFailureText(code));
        continue;
      }
      // The words stay whole when a long path is cut to the terminal's width.
      if (ShowProgress) ConsoleProgress("\rDelete file " + ToOem(path), 13);
      ++DeletedCount;
      WriteLog("delete file " + path + (kept ? " (kept as " + root + VersionKey(key) + ")" : ""),
               2);
      if (!pair.dstfiles || !pair.dstfiles->Remove(key)) {
        Complain("Can't delete file from dest list" + path);
      }
    }
  }
  if (ShowProgress) ConsoleProgressEnd();
}

}  // namespace kelmot
