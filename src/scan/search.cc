#include "scan/search.h"

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "backupset/filerec.h"
#include "backupset/folded_key.h"
#include "console/console.h"
#include "platform/key_rule.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "run/run_log.h"
#include "run/run_state.h"
#include "scan/compare.h"
#include "scan/scan_filter.h"
#include "scan/scan_pool.h"
#include "scan/stored_folder.h"
#include "scan/tree_map.h"

namespace kelmot {

namespace {

bool g_incomplete = false;
std::string g_problem;

// Whether a tree listed under filter `a` may be walked under filter `b`.
bool SameFilter(const ScanFilter* a, const ScanFilter* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a->SameAs(*b);
}

void NoteProblem(const std::string& path) {
  if (!g_incomplete) g_problem = path;
  g_incomplete = true;
}

// A folder that could not be listed, or an entry in it that could not be
// examined: the tree's files there are missing from the list, and the run
// must not end as if they had been backed up.
void ReportUnreadFolder(const std::string& directory, int error) {
  std::string text = Sys().ErrorText(error);
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 32 || text.back() == '.')) {
    text.pop_back();
  }
  std::string line = "error read folder " + directory + " (" + std::to_string(error) + ") " + text;
  WriteLog(line, 1);
  if (ShowErrors) ConsoleWriteLine(ToOem(line));
  MarkRunFailed();
}

// Directories found but not yet listed, by full path without a final separator.
// Taking the first one each time walks the tree in the key order of full
// paths. Paths that name the same directory by the key rule collapse into the
// first one found; under the exact rule, directories whose names differ only
// in case are both walked.
using PendingSet = std::set<std::string, WalkOrder>;

// Receives the entries of one directory: files go into the list, directories
// into the pending set.
class TreeVisitor : public DirVisitor {
 public:
  // `filter` (or nullptr) says what to leave out; `guide` (or nullptr) is the
  // list the files are looked up in as they are found.
  TreeVisitor(size_t root_length, filerec* list, PendingSet* pending, const ScanFilter* filter,
              ScanGuide* guide)
      : root_length_(root_length),
        list_(list),
        pending_(pending),
        filter_(filter),
        guide_(guide),
        guide_count_(guide != nullptr ? guide->stored->Count() : 0),
        stored_folder_(guide != nullptr ? guide->stored : nullptr, guide_count_,
                       kReadPastRuns * int64_t{guide_count_} + 65536, kFolderNames) {}

  void SetDirectory(const std::string& directory) {
    directory_ = directory;
    names_.clear();
    key_prefix_.assign(directory, root_length_, std::string::npos);
    if (guide_ != nullptr) {
      guide_first_ = guide_->stored->LowerBound(key_prefix_, 0);
      guide_end_ = guide_->stored->DirectoryRunEnd(guide_first_, key_prefix_);
      stored_folder_.Start(key_prefix_, guide_first_, guide_end_);
    }
    if (ShowProgress) progress_ = "\r" + ToOem(directory);
    if (filter_ != nullptr) {
      std::string_view folder = key_prefix_;
      if (!folder.empty()) folder.remove_suffix(1);
      folder_ = filter_->At(folder);
    }
  }

  // Entries other than "." and ".." reported so far, of any kind.
  size_t names_seen() const { return names_seen_; }
  // Entries the exclusion patterns left out so far.
  int64_t excluded() const { return excluded_; }

  void OnEntry(std::string_view name, EntryKind kind, const FileData& data) override {
    if (ShowProgress) ConsoleProgress(progress_);
    if (name != "." && name != "..") ++names_seen_;
    if (filter_ != nullptr && kind != EntryKind::kSkipped &&
        (kind == EntryKind::kFile || IsWalkedDirectory(name, DotDirs))) {
      ScanFilter::Verdict verdict = filter_->Check(folder_, name, kind == EntryKind::kDirectory);
      if (verdict != ScanFilter::Verdict::kTaken) {
        if (verdict == ScanFilter::Verdict::kExcluded) ++excluded_;
        if (LogLevel >= 4) {
          std::string message = "left out " + directory_;
          message.append(name);
          WriteLog(message, 4);
        }
        return;
      }
    }
    switch (kind) {
      case EntryKind::kSkipped:
        return;
      case EntryKind::kDirectory: {
        // "." and ".." stay out, and so, unless DotDirs is set, does every
        // directory whose name begins with a dot.
        if (!IsWalkedDirectory(name, DotDirs)) return;
        if (IsCaseTwin(name)) return;
        std::string path = directory_;
        path.append(name);
        if (LogLevel >= 4) WriteLog("found " + path, 4);
        pending_->insert(std::move(path));
        return;
      }
      case EntryKind::kFile: {
        if (IsCaseTwin(name)) return;
        key_.assign(key_prefix_).append(name);
        if (guide_ != nullptr) {
          AddGuided(name, data);
        } else {
          list_->Add(key_, list_->NewRecord(fileinfo::Of(data)));
        }
        if (LogLevel >= 4) {
          std::string message = "found file " + directory_;
          message.append(name);
          WriteLog(message, 4);
        }
        return;
      }
    }
  }

 private:
  // Where names that differ only in letter case are one file (Windows), a
  // folder made case-sensitive, or a tree written from Linux, can still hold
  // two of them; the list keeps only the first, so the second is reported and
  // counted as an error instead of being dropped without a word.
  bool IsCaseTwin(std::string_view name) {
    if (KeyRule != KeyIdentity::kFoldedCase) return false;
    folded_.clear();
    AppendFoldedForm(name, &folded_);
    auto [it, added] = names_.try_emplace(folded_, name);
    if (added) return false;
    std::string message = directory_;
    message.append(name).append(" differs from ").append(directory_).append(it->second);
    message.append(" only in letter case; this file system keeps one of them");
    WriteLog(message, 1);
    if (ShowErrors) ConsoleWriteLine(ToOem(message));
    ++ErrorCount;
    return true;
  }

  // Adds key_ (the folder's file `name`) to the list, taking its name from
  // the guide's list where that holds it, and counts it.
  void AddGuided(std::string_view name, const FileData& data) {
    filerec& stored = *guide_->stored;
    fileinfo* record = list_->NewRecord(fileinfo::Of(data));
    ++guide_->files;
    // Most files are found by name among their folder's in the stored list;
    // the others (new, in a very large folder, or where the folder's were not
    // read) are searched for among the folder's first entries, or in all that
    // follows them when they sort after those.
    int at = stored_folder_.Find(name);
    if (at < 0) {
      at = stored.LowerBound(key_, guide_first_, guide_end_);
      if (at == guide_end_ && guide_end_ < guide_count_) at = stored.LowerBound(key_, guide_end_);
      if (at >= guide_count_ || !stored.KeyIs(at, key_)) at = -1;
    }
    if (at >= 0) {
      if (SameFile(*record, stored.RecordAt(at))) ++guide_->unchanged;
      list_->AddLentKey(key_, record, at);
      return;
    }
    list_->Add(key_, record);
  }

  size_t root_length_;
  filerec* list_;
  PendingSet* pending_;
  std::string directory_;   // the directory being listed, ending in the separator
  std::string key_prefix_;  // directory_ without the root
  std::string key_;         // scratch for one key
  std::string progress_;    // "\r" + directory_
  size_t names_seen_ = 0;
  const ScanFilter* filter_;
  ScanFilter::Folder folder_;  // of key_prefix_
  int64_t excluded_ = 0;
  ScanGuide* guide_;
  const int guide_count_;  // entries of the guide's list
  // The stored list's first entry not before key_prefix_, and the end of the
  // entries from there that lie in that folder itself.
  int guide_first_ = 0;
  int guide_end_ = 0;
  // The stored files of the folder being listed, by name; looking past a
  // folder's first run reads at most this many entries of the stored list
  // for each of its entries, over the whole scan.
  static constexpr int64_t kReadPastRuns = 4;
  // A folder's stored files looked up by name at most (a table of 512 KiB).
  static constexpr size_t kFolderNames = 65536;
  StoredFolder stored_folder_;
  // Folded form -> name as found, of the files and walked folders of this
  // directory so far (the folded key rule only).
  std::unordered_map<std::string, std::string> names_;
  std::string folded_;
};

void SearchSingle(const std::string& path, const std::string& root) {
  if (LogLevel >= 5) WriteLog("search path - single: " + path, 5);
  Platform& sys = Sys();
  if (sys.FileExists(path)) {
    FileData data;
    if (int error = sys.GetFileData(path, &data); error != 0) {
      NoteProblem(path);
      return;
    }
    CurrentList->Add(NamePart(path), CurrentList->NewRecord(fileinfo::Of(data)));
    if (LogLevel >= 4) WriteLog("found file " + path, 4);
    return;
  }
  // A file that is simply absent from an existing directory is a real absence;
  // a missing directory, or a name that is there but no file, is not.
  if (sys.PathExists(path)) {
    NoteProblem(path);
  } else if (!sys.DirectoryExists(root)) {
    NoteProblem(root);
  }
}

// `pool`: the workers of a tree listed ahead, or nullptr. Returns the number
// of entries the exclusion patterns of `filter` (or nullptr) left out.
int64_t SearchTree(const std::string& root, std::unique_ptr<ScanPool> pool,
                   const ScanFilter* filter, ScanGuide* guide) {
  PendingSet pending;
  TreeVisitor visitor(root.size(), CurrentList.get(), &pending, filter, guide);
  std::string directory = root;
  // With more than one thread, workers list the directories ahead of the
  // walk, and this thread lists with them while it waits; the walk takes each
  // listing in its own order, so that the list, the log and the progress
  // display come out as from one thread.
  if (!pool && WorkerThreads > 1) {
    pool = std::make_unique<ScanPool>(WorkerThreads - 1, root, DotDirs, filter,
                                      /*start_now=*/false);
  }
  for (bool at_root = true;; at_root = false) {
    visitor.SetDirectory(directory);
    int error;
    if (pool) {
      Listing listing = pool->Take(directory);
      listing.Replay(&visitor);
      error = listing.result;
    } else {
      error = ListTreeFolder(root, directory, &visitor);
    }
    if (error != 0) {
      NoteProblem(directory);
      // A missing root is the caller's to judge (a first backup makes its
      // destination; a source root is checked before its scan).
      if (!(at_root && Sys().IsError(error, ErrorKind::kNotFound))) {
        ReportUnreadFolder(directory, error);
      }
    } else if (at_root && visitor.names_seen() == 0) {
      // A root without a single entry looks like the mount point of a drive
      // that is not mounted: its files cannot be taken for deleted.
      NoteProblem(directory);
    }
    if (pending.empty()) break;
    auto first = pending.begin();
    directory = std::move(pending.extract(first).value());
    directory.push_back(Separator());
  }
  return visitor.excluded();
}

}  // namespace

ScanAhead::ScanAhead() = default;
ScanAhead::~ScanAhead() = default;

std::unique_ptr<ScanAhead> StartScanAhead(const tslot1& pair) {
  if (pair.single != 0 || pair.source.empty()) return nullptr;
  std::string root = pair.source;
  AddSeparator(&root);
  return StartTreeAhead(root, TreeMap(nullptr).RootFilter(root));
}

namespace {

// A tree at `root` whose pool starts now, or with `root_listing` (when given)
// as its root's listing and its workers only when that holds a folder.
std::unique_ptr<ScanAhead> NewTreeAhead(const std::string& root,
                                        std::shared_ptr<const ScanFilter> filter,
                                        Listing* root_listing) {
  if (WorkerThreads < 2 || root.empty()) return nullptr;
  auto ahead = std::make_unique<ScanAhead>();
  ahead->root = root;
  AddSeparator(&ahead->root);
  ahead->dot_dirs = DotDirs;
  ahead->filter = std::move(filter);
  ahead->pool = std::make_unique<ScanPool>(WorkerThreads - 1, ahead->root, DotDirs,
                                           ahead->filter.get(), root_listing == nullptr);
  if (root_listing != nullptr) ahead->pool->Seed(std::move(*root_listing));
  return ahead;
}

}  // namespace

std::unique_ptr<ScanAhead> StartTreeAhead(const std::string& root,
                                          std::shared_ptr<const ScanFilter> filter) {
  return NewTreeAhead(root, std::move(filter), nullptr);
}

std::unique_ptr<ScanAhead> TreeListedAt(const std::string& root,
                                        std::shared_ptr<const ScanFilter> filter,
                                        Listing root_listing) {
  return NewTreeAhead(root, std::move(filter), &root_listing);
}

bool LastScanIncomplete() {
  return g_incomplete;
}
const std::string& LastScanProblemPath() {
  return g_problem;
}

void Search(const std::string& path, bool single, std::unique_ptr<ScanAhead>* ahead,
            const ScanFilter* filter, int64_t* left_out, ScanGuide* guide) {
  WriteLog("search " + path, 3);
  if (filter != nullptr && !single) {
    for (const std::string& note : filter->notes()) WriteLog("search " + note, 3);
  }
  std::string root = single ? DirectoryPart(path) : path;
  if (root.empty()) root = CurrentDirectoryRoot();  // a bare file name lives there
  AddSeparator(&root);
  // A tree listed ahead is walked on when it is this one, under the same
  // settings; otherwise it waits for its own scan (a destination may be
  // scanned first).
  // The pool keeps to the filter it was started with: that one lives on
  // until the walk is done.
  std::shared_ptr<const ScanFilter> ahead_filter;
  std::unique_ptr<ScanPool> listed_ahead;
  if (ahead != nullptr && *ahead && !single && (*ahead)->root == root &&
      (*ahead)->dot_dirs == DotDirs && SameFilter((*ahead)->filter.get(), filter)) {
    ahead_filter = std::move((*ahead)->filter);
    listed_ahead = std::move((*ahead)->pool);
    ahead->reset();
  }
  g_incomplete = false;
  g_problem.clear();

  CurrentList = std::make_unique<filerec>(filerec::kOwning);
  if (ShowProgress) ConsoleWriteLine("Searching...");
  int64_t excluded = 0;
  if (guide != nullptr) {
    guide->files = 0;
    guide->unchanged = 0;
    if (single) guide->stored = nullptr;
    if (guide->stored == nullptr) {
      guide = nullptr;
    } else {
      const int stored = guide->stored->Count();  // puts it in order
      CurrentList->BorrowNamesFrom(*guide->stored);
      CurrentList->ExpectAdditions(static_cast<size_t>(stored));
    }
  }
  if (single) {
    SearchSingle(path, root);
  } else {
    excluded = SearchTree(root, std::move(listed_ahead), filter, guide);
  }
  if (left_out != nullptr) *left_out = excluded;
  if (excluded > 0) WriteLog("exclusions left out " + std::to_string(excluded) + " entries", 3);
  WriteLog("search done.", 3);
  if (ShowProgress) ConsoleWriteLine("");
}

namespace {

// The path Search lists for a pair's destination: the root, or for a
// single-file pair the file under the destination folder (which gets its
// final separator here).
std::string DestinationScanPath(tslot1& pair) {
  if (!pair.single) return pair.destination;
  if (!EndsWithSeparator(pair.destination)) pair.destination.push_back(Separator());
  return pair.destination + NamePart(pair.source);
}

}  // namespace

void SearchDestination(int n, std::unique_ptr<ScanAhead>* ahead) {
  tslot1& pair = TheSet.Pair(n);
  Search(DestinationScanPath(pair), pair.single != 0, ahead, pair.destination_filter.get(),
         &pair.destination_left_out);
  pair.dstfiles = std::move(CurrentList);
  pair.listed = 1;
}

bool SearchDestinationNow(int n, std::unique_ptr<ScanAhead>* ahead, std::string* problem) {
  tslot1& pair = TheSet.Pair(n);
  Search(DestinationScanPath(pair), pair.single != 0, ahead, pair.destination_filter.get(),
         &pair.destination_left_out);
  if (LastScanIncomplete()) {
    *problem = LastScanProblemPath();
    pair.dstnow.reset();
    CurrentList.reset();
    return false;
  }
  pair.dstnow = std::move(CurrentList);
  return true;
}

}  // namespace kelmot
