#include "backupset/durable_copies.h"

#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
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

// The file systems to flush and, once the thread has ended, each one's result.
class PendingFlush {
 public:
  explicit PendingFlush(std::vector<size_t> file_systems)
      : file_systems_(std::move(file_systems)), codes_(file_systems_.size(), 0) {
    // g_targets is not changed while the thread runs: copies are recorded,
    // and roots watched, only by the main thread, which waits for it first.
    WriteTargets* targets = g_targets.get();
    auto flush = [this, targets] {
      for (size_t i = 0; i < file_systems_.size(); ++i) {
        codes_[i] = targets->Sync(static_cast<int>(file_systems_[i]));
      }
    };
    try {
      thread_ = std::thread(flush);
    } catch (const std::system_error&) {
      flush();  // no thread to be had: the flush is made here and now
    }
  }
  ~PendingFlush() {
    if (thread_.joinable()) thread_.join();
  }
  PendingFlush(const PendingFlush&) = delete;
  PendingFlush& operator=(const PendingFlush&) = delete;

  // Waits for the thread; then the results are there.
  void Wait() {
    if (thread_.joinable()) thread_.join();
  }
  const std::vector<size_t>& file_systems() const { return file_systems_; }
  int code(size_t i) const { return codes_[i]; }

 private:
  std::vector<size_t> file_systems_;
  std::vector<int> codes_;
  std::thread thread_;
};

void PendingFlushDeleter::operator()(PendingFlush* pending) const {
  delete pending;
}

PendingFlushPtr StartCopiesDurable() {
  if (g_failed) return nullptr;
  std::vector<size_t> dirty;
  for (size_t fs = 0; fs < g_file_systems.size(); ++fs) {
    if (g_file_systems[fs].dirty) dirty.push_back(fs);
  }
  if (dirty.empty()) return nullptr;
  return PendingFlushPtr(new PendingFlush(std::move(dirty)));
}

bool FinishCopiesDurable(PendingFlushPtr pending) {
  if (pending == nullptr) return !g_failed;
  pending->Wait();
  for (size_t i = 0; i < pending->file_systems().size(); ++i) {
    FileSystem& target = g_file_systems[pending->file_systems()[i]];
    const int code = pending->code(i);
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
