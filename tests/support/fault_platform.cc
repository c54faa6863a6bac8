/*
 * A call that can be injected goes through Check, which runs the hook and weighs the rules, before
 * it is forwarded; a non-zero answer takes the place of the base platform's. Files and write
 * targets are handed out in wrappers that call back into this object for Check and the records, so
 * it must outlive them. Beside this, atomic commits and successful syncs copy the real directory's
 * state into disk_, and RestoreDisk turns the directory back into such an image. mutex_ is not
 * recursive, so the helpers that take it run one after another and never nested.
 */
#include "support/fault_platform.h"

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace kelmot::test {

namespace {

// Wraps a file being written so that Append and Commit can fail on request.
// After an injected failure the file stays failed, as a real one does: every
// later Append and the Commit answer the same code, and the inner file is
// dropped uncommitted (an atomic file then leaves its target untouched).
class FaultFile : public WritableFile {
 public:
  FaultFile(FaultPlatform* owner, std::unique_ptr<WritableFile> inner, std::string path,
            bool atomic)
      : owner_(owner), inner_(std::move(inner)), path_(std::move(path)), atomic_(atomic) {}

  // The kept error answers before Check, so calls after an injected failure reach neither the hook
  // nor the rules' counts. An error from the inner file itself is passed on but not kept.
  int Append(std::string_view data) override {
    if (error_ != 0) return error_;
    if (int error = owner_->Check(FaultOp::kWriteAppend, path_)) return Fail(error);
    return inner_->Append(data);
  }
  int Commit() override {
    if (error_ != 0) return error_;
    if (int error = owner_->Check(FaultOp::kWriteCommit, path_)) return Fail(error);
    int result = inner_->Commit();
    // Recorded only after the inner Commit succeeded, because RecordCommit reads the content back
    // from the target path. A truncated file's commit leaves the model alone: its data counts as
    // lost until the next sync.
    if (result == 0 && atomic_) owner_->RecordCommit(path_);
    return result;
  }

 private:
  int Fail(int error) {
    error_ = error;
    inner_.reset();
    return error;
  }

  FaultPlatform* owner_;
  std::unique_ptr<WritableFile> inner_;
  std::string path_;
  bool atomic_;
  // Non-zero means that inner_ is gone, so Append and Commit must test it before they use inner_.
  int error_ = 0;
};

// Forwards to the base platform's set, with each sync matched, injected and
// recorded by the first root added for its file system.
class FaultTargets : public WriteTargets {
 public:
  FaultTargets(FaultPlatform* owner, std::unique_ptr<WriteTargets> inner)
      : owner_(owner), inner_(std::move(inner)) {}

  // The inner set's number serves as the index into roots_, so it must not be negative. If "/a/"
  // and then "/b/" both get 0, slot 0 keeps "/a/", and Sync(0) is matched and recorded as "/a/".
  int Add(const std::string& root) override {
    const int fs = inner_->Add(root);
    if (static_cast<size_t>(fs) >= roots_.size()) roots_.resize(static_cast<size_t>(fs) + 1);
    if (roots_[static_cast<size_t>(fs)].empty()) roots_[static_cast<size_t>(fs)] = root;
    return fs;
  }
  int Sync(int fs) override {
    const std::string& root = roots_.at(static_cast<size_t>(fs));
    int result = owner_->Check(FaultOp::kSync, root);
    // On the model the real flush would only cost time.
    if (result == 0 && !owner_->Modelled(root)) result = inner_->Sync(fs);
    // Failed syncs are recorded too; only a result of 0 makes RecordSync renew the disk image.
    owner_->RecordSync(root, result);
    return result;
  }

 private:
  FaultPlatform* owner_;
  std::unique_ptr<WriteTargets> inner_;
  std::vector<std::string> roots_;
};

// The path of `path` below `dir` with '/' between names, or "" when it is not
// below it.
std::string Below(const std::string& dir, const std::string& path) {
  // With dir "/tmp/m", "/tmp/m/d/f" gives "d/f". "/tmp/mx/f" shares the prefix but has 'x' where
  // the separator must be, and "/tmp/m/" has no name after it, so both give "".
  if (dir.empty() || path.size() <= dir.size() + 1 || !path.starts_with(dir) ||
      path[dir.size()] != kSeparator) {
    return {};
  }
  std::string relative = path.substr(dir.size() + 1);
  // ReadTree's keys use '/' as well; with another separator a committed file would get a second
  // entry in the image.
  for (char& c : relative) {
    if (c == kSeparator) c = '/';
  }
  return relative;
}

// Errors are swallowed: a file that cannot be opened gives empty data, and the time and
// permissions come from the overloads that do not throw.
DiskImage::File ReadImageFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream data;
  data << in.rdbuf();
  std::error_code ec;
  return {data.str(), std::filesystem::last_write_time(path, ec),
          std::filesystem::status(path, ec).permissions()};
}

// A missing directory gives an empty image, and an error in the middle of the walk ends it with
// what was read so far. Entries that are neither folder nor regular file are left out.
DiskImage ReadTree(const std::string& dir) {
  DiskImage image;
  std::error_code ec;
  const std::filesystem::path top = FsPath(dir);
  for (auto it = std::filesystem::recursive_directory_iterator(top, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::u8string name = it->path().lexically_relative(top).generic_u8string();
    // In C++20 a u8string does not convert to std::string, so the UTF-8 bytes are copied one by
    // one.
    std::string relative(name.begin(), name.end());
    if (it->is_directory(ec)) {
      image.folders.insert(relative);
    } else if (it->is_regular_file(ec)) {
      image.files[relative] = ReadImageFile(it->path());
    }
  }
  return image;
}

}  // namespace

FaultPlatform::FaultPlatform(Platform* base) {
  if (base == nullptr) {
    owned_ = NewDefaultPlatform();
    base = owned_.get();
  }
  // owned_ is set only when no base was given; base_ is set in both cases, and forwarding goes
  // through it alone.
  base_ = base;
}

FaultPlatform::~FaultPlatform() = default;

void FaultPlatform::Inject(Fault fault) {
  rules_.push_back(Rule{std::move(fault)});
}

void FaultPlatform::FailNext(FaultOp op, int error, int times) {
  Inject(Fault{.op = op, .error = error, .times = times});
}

// Must not be called from the hook itself, since clearing hook_ would destroy the function while
// it runs.
void FaultPlatform::ClearFaults() {
  rules_.clear();
  hook_ = nullptr;
}

int FaultPlatform::Check(FaultOp op, const std::string& path) {
  // Outside the lock: a hook may wait for other threads' calls.
  if (hook_) hook_(op, path);
  std::lock_guard<std::mutex> lock(mutex_);
  int injected = 0;
  for (Rule& rule : rules_) {
    // The prefix is compared as plain text: "/t/a" also matches "/t/ab", so a rule for one folder
    // needs the final separator.
    if (rule.fault.op != op || !path.starts_with(rule.fault.path_prefix)) continue;
    // Counted even when an earlier rule has already fired. With rule A (times 1) and rule B (skip
    // 1, times 1), call 1 fails by A and uses up B's skip, so call 2 fails by B.
    ++rule.seen;
    if (injected != 0 || rule.seen <= rule.fault.skip) continue;
    // A negative `times` turns this limit off.
    if (rule.fault.times >= 0 && rule.failed >= rule.fault.times) continue;
    ++rule.failed;
    injected = rule.fault.error;
  }
  return injected;
}

FaultPlatform::Pairs FaultPlatform::Copied() const {
  Pairs pairs;
  for (const CopyCall& call : copies_) {
    if (call.result == 0) pairs.emplace_back(call.from, call.to);
  }
  return pairs;
}

// Only DeleteFileAt feeds this list; RemoveFolderAt, DeleteTreeAt and MoveBelowRoot leave no
// record.
std::vector<std::string> FaultPlatform::Deleted() const {
  std::vector<std::string> paths;
  for (const PathCall& call : deletes_) {
    if (call.result == 0) paths.push_back(call.path);
  }
  return paths;
}

// The rules keep their counts and the model keeps its image, so a rule that is half used up goes
// on from there.
void FaultPlatform::ClearRecords() {
  copies_.clear();
  deletes_.clear();
  attribute_sets_.clear();
  security_sets_.clear();
  appends_.clear();
  ensured_.clear();
  made_roots_.clear();
  committed_.clear();
  truncated_.clear();
  syncs_.clear();
}

void FaultPlatform::RecordCommit(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  committed_.push_back(path);
  const std::string relative = Below(model_dir_, path);
  // Only the file is entered, not its parent folders; RestoreDisk makes those when it writes the
  // file. While the model is off, Below answers "" and nothing is entered.
  if (!relative.empty()) disk_.files[relative] = ReadImageFile(FsPath(path));
}

bool FaultPlatform::Modelled(const std::string& root) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string dir = root;
  // Roots may end in a separator while model_dir_ does not; without this the modelled directory
  // itself would not be recognized.
  if (!dir.empty() && dir.back() == kSeparator) dir.pop_back();
  return !model_dir_.empty() && (dir == model_dir_ || !Below(model_dir_, dir).empty());
}

void FaultPlatform::RecordSync(const std::string& root, int result) {
  // Asked before the lock is taken, because Modelled takes the same mutex.
  const bool modelled = Modelled(root);
  std::lock_guard<std::mutex> lock(mutex_);
  syncs_.push_back({root, result});
  if (result == 0 && modelled) disk_ = ReadTree(model_dir_);
}

void FaultPlatform::ModelPageCache(const std::string& dir) {
  std::lock_guard<std::mutex> lock(mutex_);
  model_dir_ = dir;
  disk_ = ReadTree(dir);
}

DiskImage FaultPlatform::DiskAfterCrash() {
  std::lock_guard<std::mutex> lock(mutex_);
  return disk_;
}

// Needs an earlier ModelPageCache for the directory. What the image lacks is removed before
// anything is made, so a name that changed between file and folder is free again. disk_ itself
// does not change.
void FaultPlatform::RestoreDisk(const DiskImage& disk) {
  // Only what differs is rewritten: a rewrite sets the time again through
  // std::filesystem, which keeps whole seconds only on some systems, and a
  // file left as it was must stay what its record says.
  const DiskImage now = ReadTree(model_dir_);
  std::error_code ec;
  const std::filesystem::path top = FsPath(model_dir_);
  for (const auto& [relative, file] : now.files) {
    if (disk.files.count(relative) == 0) std::filesystem::remove(top / FsPath(relative), ec);
  }
  // The set is sorted, so "d" comes before "d/e"; walking it backwards reaches a folder's children
  // before the folder.
  for (auto it = now.folders.rbegin(); it != now.folders.rend(); ++it) {
    if (disk.folders.count(*it) != 0) continue;
    const std::u8string name = (top / FsPath(*it)).u8string();
    RemoveTree(std::string(name.begin(), name.end()));
  }
  for (const std::string& folder : disk.folders) {
    std::filesystem::create_directories(top / FsPath(folder), ec);
  }
  for (const auto& [relative, file] : disk.files) {
    auto there = now.files.find(relative);
    if (there != now.files.end() && there->second == file) continue;
    const std::filesystem::path path = top / FsPath(relative);
    // The parent can be absent from disk.folders: a file committed in a new folder enters the
    // image without it until the next sync.
    std::filesystem::create_directories(path.parent_path(), ec);
    // A read-only file could not be opened for writing, so the right is added first; the image's
    // permissions come back last. For a file that does not exist this only sets ec.
    std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, ec);
    // The temporary stream closes at the end of this statement, so the data is written before the
    // time is set; a later write would change the time again.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << file.data;
    std::filesystem::last_write_time(path, file.time, ec);
    std::filesystem::permissions(path, file.perms, ec);
  }
}

int FaultPlatform::PlatformId() {
  return base_->PlatformId();
}
std::string FaultPlatform::ExecutablePath() {
  return base_->ExecutablePath();
}
std::string FaultPlatform::LogTimestamp() {
  return base_->LogTimestamp();
}
std::string FaultPlatform::ErrorText(int code) {
  return base_->ErrorText(code);
}
// Injected codes taken from Code belong to the base platform, so it classifies them like its own.
bool FaultPlatform::IsError(int code, ErrorKind kind) {
  return base_->IsError(code, kind);
}
int FaultPlatform::ErrorCode(ErrorKind kind) {
  return base_->ErrorCode(kind);
}
bool FaultPlatform::FileExists(const std::string& path) {
  return base_->FileExists(path);
}
bool FaultPlatform::DirectoryExists(const std::string& path) {
  return base_->DirectoryExists(path);
}
bool FaultPlatform::PathExists(const std::string& path) {
  return base_->PathExists(path);
}
int FaultPlatform::EnablePrivileges() {
  return base_->EnablePrivileges();
}

int FaultPlatform::GetFileData(const std::string& path, FileData* data) {
  if (int error = Check(FaultOp::kGetFileData, path)) return error;
  return base_->GetFileData(path, data);
}

int FaultPlatform::ListDirectory(const std::string& path, DirVisitor* visitor) {
  if (int error = Check(FaultOp::kListDirectory, path)) return error;
  return base_->ListDirectory(path, visitor);
}

// There is no result through which to report a failure, so the call is only noted and always
// forwarded.
void FaultPlatform::EnsureDirectoryPath(const std::string& path) {
  Note<std::string>(ensured_, path);
  base_->EnsureDirectoryPath(path);
}

std::string FaultPlatform::ChangeErrorText(int code) {
  return base_->ChangeErrorText(code);
}

int FaultPlatform::MakeRoot(const std::string& root, const std::string& model) {
  // Noted before Check, so an attempt that fails is listed as well, without its result.
  Note<std::string>(made_roots_, root);
  if (int error = Check(FaultOp::kMakeRoot, root)) return error;
  return base_->MakeRoot(root, model);
}

int FaultPlatform::MakeDirectories(const std::string& root, const std::string& dir,
                                   const std::string& model_root) {
  // The two parts are joined as they stand, so the root must bring its own final separator; the
  // same holds for root + key below.
  Note<std::string>(ensured_, root + dir);
  if (int error = Check(FaultOp::kMakeDirectories, root + dir)) return error;
  return base_->MakeDirectories(root, dir, model_root);
}

int FaultPlatform::CopyFileAt(const std::string& from_root, const std::string& to_root,
                              const std::string& key, const FileData* expect,
                              const CopyProgress& progress) {
  int result = Check(FaultOp::kCopyFile, to_root + key);
  if (result == 0) result = base_->CopyFileAt(from_root, to_root, key, expect, progress);
  // Noted once the result is known, and the lock is not held during the copy, so copies can
  // overlap and a short one may be listed before a long one that began earlier.
  Note<CopyCall>(copies_, {from_root + key, to_root + key, result});
  return result;
}

int FaultPlatform::SetAttributes(const std::string& root, const std::string& key, uint32_t attr) {
  int result = Check(FaultOp::kSetAttributes, root + key);
  if (result == 0) result = base_->SetAttributes(root, key, attr);
  Note<AttrCall>(attribute_sets_, {root + key, attr, result});
  return result;
}

int FaultPlatform::SetMode(const std::string& root, const std::string& key, uint32_t mode) {
  int result = Check(FaultOp::kSetMode, root + key);
  if (result == 0) result = base_->SetMode(root, key, mode);
  return result;
}

int FaultPlatform::DeleteFileAt(const std::string& root, const std::string& key) {
  int result = Check(FaultOp::kDeleteFile, root + key);
  if (result == 0) result = base_->DeleteFileAt(root, key);
  Note<PathCall>(deletes_, {root + key, result});
  return result;
}

int FaultPlatform::EntryKindAt(const std::string& root, const std::string& key, EntryKind* kind) {
  return base_->EntryKindAt(root, key, kind);
}

int FaultPlatform::MoveBelowRoot(const std::string& root, const std::string& key,
                                 const std::string& to_key) {
  // Matched by the source only: a rule whose prefix names the destination does not fire. Moves are
  // not recorded.
  if (int error = Check(FaultOp::kMoveBelowRoot, root + key)) return error;
  return base_->MoveBelowRoot(root, key, to_key);
}

int FaultPlatform::RemoveFolderAt(const std::string& root, const std::string& key) {
  return base_->RemoveFolderAt(root, key);
}

int FaultPlatform::DeleteTreeAt(const std::string& root, const std::string& key) {
  return base_->DeleteTreeAt(root, key);
}

int FaultPlatform::GetSecurity(const std::string& root, const std::string& key,
                               std::unique_ptr<SecurityInfo>* info) {
  if (int error = Check(FaultOp::kGetSecurity, root + key)) return error;
  return base_->GetSecurity(root, key, info);
}

int FaultPlatform::SetSecurity(const std::string& root, const std::string& key,
                               const SecurityInfo& info) {
  int result = Check(FaultOp::kSetSecurity, root + key);
  if (result == 0) result = base_->SetSecurity(root, key, info);
  Note<PathCall>(security_sets_, {root + key, result});
  return result;
}

// The reader is handed out unwrapped, so a rule can fail the opening but not a later read.
std::unique_ptr<SequentialFile> FaultPlatform::OpenRead(const std::string& path, int* error) {
  if (int injected = Check(FaultOp::kOpenRead, path)) {
    *error = injected;
    return nullptr;
  }
  return base_->OpenRead(path, error);
}

std::unique_ptr<WritableFile> FaultPlatform::NewAtomicFile(const std::string& path, int* error) {
  if (int injected = Check(FaultOp::kNewAtomicFile, path)) {
    *error = injected;
    return nullptr;
  }
  std::unique_ptr<WritableFile> inner = base_->NewAtomicFile(path, error);
  // FaultFile calls through its inner file without a null test, so a failed open must end here.
  if (!inner) return nullptr;
  return std::make_unique<FaultFile>(this, std::move(inner), path, /*atomic=*/true);
}

std::unique_ptr<WritableFile> FaultPlatform::NewTruncatedFile(const std::string& path, int* error) {
  if (int injected = Check(FaultOp::kNewTruncatedFile, path)) {
    *error = injected;
    return nullptr;
  }
  std::unique_ptr<WritableFile> inner = base_->NewTruncatedFile(path, error);
  if (!inner) return nullptr;
  // Noted at opening, since the old content is gone by then, whatever Append and Commit answer
  // later.
  Note<std::string>(truncated_, path);
  return std::make_unique<FaultFile>(this, std::move(inner), path, /*atomic=*/false);
}

std::unique_ptr<WriteTargets> FaultPlatform::NewWriteTargets() {
  return std::make_unique<FaultTargets>(this, base_->NewWriteTargets());
}

int FaultPlatform::AppendToFile(const std::string& path, std::string_view data, bool create) {
  int result = Check(FaultOp::kAppendToFile, path);
  if (result == 0) result = base_->AppendToFile(path, data, create);
  Note<PathCall>(appends_, {path, result});
  return result;
}

}  // namespace kelmot::test
