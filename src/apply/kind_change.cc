#include "apply/kind_change.h"

#include <algorithm>
#include <string>
#include <vector>

#include "apply/copier.h"
#include "apply/versions.h"
#include "backupset/filerec.h"
#include "console/console.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "run/run_log.h"
#include "run/run_state.h"

namespace kelmot {

namespace {

void Complain(const std::string& line) {
  WriteLog(line, 1);
  if (ShowErrors) ConsoleWriteLine(ToOem(line));
}

// True when `key` lies below the folder key `folder`.
bool IsBelow(std::string_view key, std::string_view folder) {
  return key.size() > folder.size() + 1 && IsSeparator(key[folder.size()]) &&
         CompareKeys(key.substr(0, folder.size()), folder) == 0;
}

// The keys of `list` below the folder key `folder`.
std::vector<std::string> KeysBelow(filerec& list, std::string_view folder) {
  std::vector<std::string> keys;
  const int count = list.Count();
  for (int i = 0; i < count; ++i) {
    std::string_view key = list.Key(i);
    if (IsBelow(key, folder)) keys.emplace_back(key);
  }
  return keys;
}

// Under S, the files of `way` that are to be deleted anyway are deleted now
// (counted as the deletion run counts them), and the folders they leave empty
// are removed. True when `way` is gone afterwards; a folder that still holds
// anything (files the lists do not know of) stays.
bool DeleteAsPlanned(tslot1& pair, const std::string& root, const InTheWay& way) {
  filerec& dellist = *pair.dellist;
  std::vector<std::string> files;
  if (way.folder) {
    files = pair.dstfiles ? KeysBelow(*pair.dstfiles, way.key) : std::vector<std::string>();
  } else {
    files.push_back(way.key);
  }
  for (const std::string& key : files) {
    if (dellist.Find(key) == nullptr) return false;  // a file that is to stay
  }
  std::vector<std::string> folders;
  for (const std::string& key : files) {
    int code = Sys().DeleteFileAt(root, key);
    if (code != 0 && !Sys().IsError(code, ErrorKind::kNotFound)) {
      ++DeleteErrorCount;
      Complain("Can't delete file " + root + key + " (" + std::to_string(code) + ") " +
               ChangeFailureText(code));
      return false;
    }
    if (code == 0) {
      ++DeletedCount;
      WriteLog("delete file " + root + key, 2);
    }
    // Done here: the deletion run must not meet it again (a folder may
    // stand under its name by then).
    dellist.Remove(key);
    if (pair.dstfiles) pair.dstfiles->Remove(key);
    for (std::string_view dir = KeyFolder(key); IsBelow(dir, way.key); dir = KeyFolder(dir)) {
      folders.emplace_back(dir);
    }
  }
  if (!way.folder) return true;
  // The deepest folders first; a folder that is not empty stays, and so does
  // every folder above it.
  std::sort(folders.begin(), folders.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const std::string& folder : folders) Sys().RemoveFolderAt(root, folder);
  return Sys().RemoveFolderAt(root, way.key) == 0;
}

}  // namespace

void ForgetFolder(filerec& list, std::string_view folder) {
  for (const std::string& key : KeysBelow(list, folder)) list.Remove(key);
}

InTheWay FindInTheWay(const std::string& root, std::string_view key) {
  Platform& sys = Sys();
  EntryKind kind = EntryKind::kFile;
  const std::string_view folder = KeyFolder(key);
  for (size_t end = 0; end < folder.size();) {
    end = folder.find(Separator(), end + 1);
    if (end == std::string_view::npos) end = folder.size();
    const std::string prefix(folder.substr(0, end));
    if (sys.EntryKindAt(root, prefix, &kind) != 0) return {};  // missing: nothing in the way
    if (kind == EntryKind::kFile) return {prefix, false};
    if (kind != EntryKind::kDirectory) return {};  // a link stays a refusal of its own
  }
  if (sys.EntryKindAt(root, std::string(key), &kind) == 0 && kind == EntryKind::kDirectory) {
    return {std::string(key), true};
  }
  return {};
}

bool ClearTheWay(tslot1& pair, const std::string& root, bool to_destination, const InTheWay& way,
                 KindChanges* changes) {
  const std::string path = root + way.key;
  std::set<std::string>* reported = &changes->reported;
  if (reported->count(path) != 0) return false;
  if (KeepVersions) {
    bool moved = false;
    int code = KeepVersion(root, way.key, &moved, nullptr, /*log=*/true);
    if (code == 0) {
      if (to_destination && pair.dstfiles) {
        if (way.folder) {
          ForgetFolder(*pair.dstfiles, way.key);
        } else {
          pair.dstfiles->Remove(way.key);
        }
      }
      changes->cleared = true;
      return true;
    }
    reported->insert(path);
    Complain("error keep version of " + path + " (" + std::to_string(code) + ") " +
             ChangeFailureText(code) + "; it is left as it is");
    return false;
  }
  // An empty folder holds nothing to lose.
  if ((to_destination && SyncCopy && pair.dellist && DeleteAsPlanned(pair, root, way)) ||
      (way.folder && Sys().RemoveFolderAt(root, way.key) == 0)) {
    changes->cleared = true;
    return true;
  }
  reported->insert(path);
  MarkRunFailed();
  Complain(path +
           (way.folder ? " is a folder where the source now has a file"
                       : " is a file where the source now has a folder") +
           "; it is left as it is and nothing is copied there. Move it away and run again, "
           "or set Versions=1 to have it kept among the older versions");
  return false;
}

}  // namespace kelmot
