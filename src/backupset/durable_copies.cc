#include "backupset/durable_copies.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "console/console.h"
#include "platform/platform.h"
#include "run/run_log.h"
#include "run/run_state.h"

namespace kelmot {

namespace {

struct FileSystem {
  std::string root;    // the first root watched on it, for messages
  bool dirty = false;  // written to since the last flush
};

std::unique_ptr<WriteTargets> g_targets;
std::unordered_map<std::string, int> g_root_fs;  // watched root -> file system
std::vector<FileSystem> g_file_systems;
bool g_failed = false;  // a flush failed in this run

}  // namespace

void WatchCopyTarget(const std::string& root) {
  if (g_root_fs.count(root) != 0) return;
  if (!g_targets) g_targets = Sys().NewWriteTargets();
  const int fs = g_targets->Add(root);
  if (static_cast<size_t>(fs) >= g_file_systems.size()) {
    g_file_systems.resize(static_cast<size_t>(fs) + 1);
  }
  if (g_file_systems[static_cast<size_t>(fs)].root.empty()) {
    g_file_systems[static_cast<size_t>(fs)].root = root;
  }
  g_root_fs.emplace(root, fs);
}

void NoteCopyTo(const std::string& root) {
  auto it = g_root_fs.find(root);
  if (it == g_root_fs.end()) {
    // Not watched: watched now, later than it should have been, but the
    // copy is flushed all the same.
    WatchCopyTarget(root);
    it = g_root_fs.find(root);
  }
  g_file_systems[static_cast<size_t>(it->second)].dirty = true;
}

bool MakeCopiesDurable() {
  if (g_failed) return false;
  for (size_t fs = 0; fs < g_file_systems.size(); ++fs) {
    FileSystem& target = g_file_systems[fs];
    if (!target.dirty) continue;
    const int code = g_targets->Sync(static_cast<int>(fs));
    if (code == 0) {
      target.dirty = false;
      continue;
    }
    // A flush that failed may have lost any write since the last good one,
    // and a later flush that succeeds does not bring it back.
    g_failed = true;
    MarkRunFailed();
    std::string line = "error flush " + target.root + " (" + std::to_string(code) + ") " +
                       Sys().ErrorText(code) + ": " + SetFileName + " not saved";
    WriteLog(line, 1);
    if (ShowErrors) ConsoleWriteLine(ToOem(line));
  }
  return !g_failed;
}

void ResetDurableCopies() {
  g_targets.reset();
  g_root_fs.clear();
  g_file_systems.clear();
  g_failed = false;
}

}  // namespace kelmot
