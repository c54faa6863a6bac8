/*
 * Keeps older versions of files by moving them into a stamped folder below the same root, and
 * removes such folders once they are too old. VersionKey() gives the one place a key goes to, so
 * KeepVersion() and PutVersionBack() are each other's reverse while VersionStamp is unchanged.
 * Pruning judges age by the folder name alone, so the name's form, its check and its sort order
 * must stay in step.
 */
#include "apply/versions.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "apply/copier.h"
#include "backupset/backupset.h"
#include "console/console.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "run/run_log.h"
#include "run/run_state.h"

namespace kelmot {

std::string VersionFolderName(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  const std::tm* local = std::localtime(&t);
  // This still has the valid form, and as a cutoff it spares all folders with later names.
  if (local == nullptr) return "1970-01-01_000000";
  // Six ints of up to 11 characters, three separators and the end mark need at most 70 bytes.
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d_%02d%02d%02d", local->tm_year + 1900,
                local->tm_mon + 1, local->tm_mday, local->tm_hour, local->tm_min, local->tm_sec);
  return text;
}

// Checks the form only, not the ranges: month 99 passes. Folders with other names are left alone
// by the pruning.
bool IsVersionFolderName(std::string_view name) {
  constexpr std::string_view kForm = "dddd-dd-dd_dddddd";
  if (name.size() != kForm.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const bool digit = name[i] >= '0' && name[i] <= '9';
    if (kForm[i] == 'd' ? !digit : name[i] != kForm[i]) return false;
  }
  return true;
}

std::string VersionKey(std::string_view key) {
  std::string result(kVersionsFolder);
  result += Separator();
  result += VersionStamp;
  result += Separator();
  result += key;
  return result;
}

// The result and *moved are read together: 0 and false means nothing was there, 0 and true means
// it was moved, and an error leaves *moved false. *kind is written only after a move.
int KeepVersion(const std::string& root, const std::string& key, bool* moved, EntryKind* kind,
                bool log) {
  *moved = false;
  Platform& sys = Sys();
  EntryKind found = EntryKind::kFile;
  // The kind has to be asked before the move, as nothing is left under the key afterwards.
  int code = sys.EntryKindAt(root, key, &found);
  // Nothing there (nor its folder): nothing to keep.
  if (code != 0 && sys.IsError(code, ErrorKind::kNotFound)) return 0;
  if (code != 0) return code;
  const std::string to_key = VersionKey(key);
  code = sys.MoveBelowRoot(root, key, to_key);
  if (code != 0) return code;
  *moved = true;
  if (kind != nullptr) *kind = found;
  if (log && LogLevel >= 3) WriteLog("keep version " + root + key + " as " + root + to_key, 3);
  return 0;
}

int PutVersionBack(const std::string& root, const std::string& key) {
  return Sys().MoveBelowRoot(root, VersionKey(key), key);
}

namespace {

// Collects the names of the folders of one listing.
class FolderNames : public DirVisitor {
 public:
  void OnEntry(std::string_view name, EntryKind kind, const FileData&) override {
    if (kind == EntryKind::kDirectory) names.emplace_back(name);
  }
  std::vector<std::string> names;
};

}  // namespace

// The root must end with a separator, since the folder name is appended directly. Zero or negative
// KeepVersionsDays turns pruning off.
void PruneVersions(const std::string& root, int64_t now_seconds) {
  if (KeepVersionsDays <= 0) return;
  const std::string folder = root + std::string(kVersionsFolder);
  FolderNames listing;
  // No versions folder yet (or no root: an unmounted drive): nothing to prune.
  if (!Sys().DirectoryExists(folder)) return;
  if (int code = Sys().ListDirectory(folder, &listing); code != 0) {
    std::string line =
        "error list " + folder + " (" + std::to_string(code) + ") " + ChangeFailureText(code);
    WriteLog(line, 1);
    if (ShowErrors) ConsoleWriteLine(ToOem(line));
    MarkRunFailed();
    return;
  }
  // Names of the form sort as the times they stand for.
  const std::string cutoff =
      VersionFolderName(now_seconds - static_cast<int64_t>(KeepVersionsDays) * 86400);
  // The names were collected first, so no folder is deleted while the listing is still being read.
  // A failed deletion does not stop the others.
  for (const std::string& name : listing.names) {
    // With 30 days the cutoff lies 2592000 seconds back, and a folder named exactly like it stays.
    // The form is checked first because other names do not sort by time.
    if (!IsVersionFolderName(name) || name >= cutoff) continue;
    const std::string key = std::string(kVersionsFolder) + Separator() + name;
    int code = Sys().DeleteTreeAt(root, key);
    if (code == 0) {
      WriteLog("remove old versions " + root + key, 2);
      continue;
    }
    std::string line = "error remove old versions " + root + key + " (" + std::to_string(code) +
                       ") " + ChangeFailureText(code);
    WriteLog(line, 1);
    if (ShowErrors) ConsoleWriteLine(ToOem(line));
    MarkRunFailed();
  }
}

// Declined pairs are included. Source roots count only with sync.
void PruneVersionsOfSet(bool sync, int64_t now_seconds) {
  std::vector<std::string> roots;
  for (int i = 0; i < TheSet.Count(); ++i) {
    const tslot1& pair = TheSet.Pair(i);
    roots.push_back(DestinationRoot(pair));
    if (!pair.adestination.empty()) roots.push_back(DestinationRoot(pair, pair.adestination));
    if (sync) roots.push_back(SourceRoot(pair));
  }
  std::sort(roots.begin(), roots.end());
  // Pairs may share a root. Sorting puts equal ones side by side, which unique needs to drop them,
  // so each is pruned once.
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  for (const std::string& root : roots) PruneVersions(root, now_seconds);
}

}  // namespace kelmot
