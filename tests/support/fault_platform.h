// Test support: a Platform that forwards every call to another one (normally
// the real POSIX backend working on a temporary directory), fails chosen calls
// with chosen error codes, and records every call that changes the disk.
//
//   FaultPlatform fs;                                  // over a new POSIX backend
//   ScopedPlatform use(&fs);                           // Sys() is `fs` in this scope
//   fs.Inject({.op = FaultOp::kCopyFile, .error = fs.Code(ErrorKind::kDiskFull),
//              .path_prefix = dst});
//   fs.BeforeCall([&](FaultOp op, const std::string& path) { ... });  // e.g. a race
//   fs.FailNext(FaultOp::kDeleteFile, ErrorKind::kAccessDenied);  // the next deletion
//   ... run the code under test ...
//   EXPECT_EQ(fs.Copied(), (FaultPlatform::Pairs{{src + "a", dst + "a"}}));
//
// Calls below a root are matched and recorded by their full path: root + key
// (the target's for a copy). A failed call does nothing on disk: it is not
// forwarded. Calls that cannot fail (queries answering bool, identity) are
// always forwarded. Error codes are the base platform's: tests ask it for the
// code of a kind (Code) rather than naming a system's number. The calls that
// the platform allows on several threads at once (copies and what goes with
// them) may come from several threads: the rules and records are kept under a
// lock, and calls are recorded in the order they end. Set rules and read
// records while no call runs.
#ifndef KELMOT_TESTS_SUPPORT_FAULT_PLATFORM_H_
#define KELMOT_TESTS_SUPPORT_FAULT_PLATFORM_H_

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace kelmot::test {

// A model of the page cache: the files below a directory as they would be
// found after a crash of the machine now. A file system's data, the files made
// and the renames since its last sync are lost; an atomic file that was
// committed (flushed, renamed and its folder flushed) is kept. The whole tree
// below the directory counts as one file system.
//
//   fs.ModelPageCache(dir);            // what is below dir now is on disk
//   ... the code under test writes, syncs and commits ...
//   DiskImage disk = fs.DiskAfterCrash();
//   fs.RestoreDisk(disk);              // below dir: exactly what survived
struct DiskImage {
  struct File {
    std::string data;
    std::filesystem::file_time_type time;
    std::filesystem::perms perms;
    bool operator==(const File&) const = default;
  };
  // By path relative to the modelled directory, '/' between its names.
  std::map<std::string, File> files;
  std::set<std::string> folders;
  bool operator==(const DiskImage&) const = default;
};

// The calls into which a failure can be injected, and the path each one is
// matched by.
enum class FaultOp {
  kCopyFile,          // the target path (`to`)
  kMakeRoot,          // the root
  kMakeDirectories,   // root + dir
  kDeleteFile,        // the path
  kSetAttributes,     // the path
  kGetFileData,       // the path
  kListDirectory,     // the directory (nothing is reported to the visitor)
  kOpenRead,          // the path
  kNewAtomicFile,     // the target path (nothing is created)
  kNewTruncatedFile,  // the path (nothing is created)
  kWriteAppend,       // Append on a file of NewAtomicFile or NewTruncatedFile: its path
  kWriteCommit,       // Commit of such a file: its path
  kAppendToFile,      // the path
  kGetSecurity,       // the path
  kSetSecurity,       // the path
  kSync,              // WriteTargets::Sync: the first root added for that file system
  kSetMode,           // the path
  kMoveBelowRoot,     // the path moved (root + key)
};

// One injected failure rule. Of the calls of `op` whose path begins with
// `path_prefix` ("" matches every path), the first `skip` pass through, then
// `times` calls fail with `error` (-1: every later call fails), a code of the
// base platform (FaultPlatform::Code).
struct Fault {
  FaultOp op = FaultOp::kCopyFile;
  int error = 0;
  std::string path_prefix = {};
  int skip = 0;
  int times = -1;
};

class FaultPlatform : public Platform {
 public:
  // Forwards to `base`, which the caller keeps alive and owns; without one, to
  // a new POSIX backend owned by this object.
  explicit FaultPlatform(Platform* base = nullptr);
  ~FaultPlatform() override;

  // --- Injection -----------------------------------------------------------
  // Adds a rule. When several rules match a call, the first added that fires wins.
  void Inject(Fault fault);
  // The next `times` calls of `op`, whatever their path, fail with `error`,
  // or with the base platform's code for `kind`.
  void FailNext(FaultOp op, int error, int times = 1);
  void FailNext(FaultOp op, ErrorKind kind, int times = 1) { FailNext(op, Code(kind), times); }
  // The base platform's code for a kind of failure.
  int Code(ErrorKind kind) { return base_->ErrorCode(kind); }
  // Removes every rule (and the hook).
  void ClearFaults();
  // Calls `hook` at the start of every call that can be injected, before it is
  // matched or forwarded: a test changes the disk there to stage a race. It
  // runs on the calling thread, outside the lock, so it may wait for others.
  void BeforeCall(std::function<void(FaultOp, const std::string&)> hook) {
    hook_ = std::move(hook);
  }

  // --- Records --------------------------------------------------------------
  // Every call of the kind, in call order, with its result (0 = success; an
  // injected failure shows its error code).
  struct CopyCall {
    std::string from, to;
    int result;
    bool operator==(const CopyCall&) const = default;
  };
  struct PathCall {
    std::string path;
    int result;
    bool operator==(const PathCall&) const = default;
  };
  struct AttrCall {
    std::string path;
    uint32_t attr;
    int result;
    bool operator==(const AttrCall&) const = default;
  };
  const std::vector<CopyCall>& copies() const { return copies_; }
  const std::vector<PathCall>& deletes() const { return deletes_; }
  const std::vector<AttrCall>& attribute_sets() const { return attribute_sets_; }
  const std::vector<PathCall>& security_sets() const { return security_sets_; }
  const std::vector<PathCall>& appends() const { return appends_; }  // AppendToFile
  // Every MakeDirectories call's root + dir, and EnsureDirectoryPath's path.
  const std::vector<std::string>& ensured_directories() const { return ensured_; }
  // Every MakeRoot call's root.
  const std::vector<std::string>& made_roots() const { return made_roots_; }
  // Targets of atomic files whose Commit succeeded.
  const std::vector<std::string>& committed() const { return committed_; }
  // Every WriteTargets::Sync, by the first root added for its file system.
  const std::vector<PathCall>& syncs() const { return syncs_; }
  // Paths that NewTruncatedFile opened (created or emptied) successfully.
  const std::vector<std::string>& truncated() const { return truncated_; }

  // Shorthands for assertions on successful calls only.
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  Pairs Copied() const;                      // (from, to) of the copies that succeeded
  std::vector<std::string> Deleted() const;  // paths deleted successfully

  // Forgets every record (not the rules).
  void ClearRecords();

  // --- The page-cache model (see DiskImage) ---------------------------------
  // Starts the model for everything below `dir` (no final separator): what is
  // there now is on disk. From then on a successful sync of a file system
  // whose root is below `dir` puts the whole tree on disk, and a committed
  // atomic file below it puts that file there.
  void ModelPageCache(const std::string& dir);
  // What a crash now would leave below the modelled directory.
  DiskImage DiskAfterCrash();
  // Makes the modelled directory hold exactly `disk`.
  void RestoreDisk(const DiskImage& disk);

  // --- Platform ---------------------------------------------------------------
  int PlatformId() override;
  std::string ExecutablePath() override;
  std::string LogTimestamp() override;
  std::string ErrorText(int code) override;
  bool IsError(int code, ErrorKind kind) override;
  int ErrorCode(ErrorKind kind) override;
  bool FileExists(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  bool PathExists(const std::string& path) override;
  int GetFileData(const std::string& path, FileData* data) override;
  int ListDirectory(const std::string& path, DirVisitor* visitor) override;
  void EnsureDirectoryPath(const std::string& path) override;
  std::string ChangeErrorText(int code) override;
  int MakeRoot(const std::string& root, const std::string& model) override;
  int MakeDirectories(const std::string& root, const std::string& dir,
                      const std::string& model_root) override;
  int CopyFileAt(const std::string& from_root, const std::string& to_root, const std::string& key,
                 const FileData* expect = nullptr, const CopyProgress& progress = nullptr) override;
  int SetAttributes(const std::string& root, const std::string& key, uint32_t attr) override;
  int SetMode(const std::string& root, const std::string& key, uint32_t mode) override;
  int DeleteFileAt(const std::string& root, const std::string& key) override;
  int EntryKindAt(const std::string& root, const std::string& key, EntryKind* kind) override;
  int MoveBelowRoot(const std::string& root, const std::string& key,
                    const std::string& to_key) override;
  int RemoveFolderAt(const std::string& root, const std::string& key) override;
  int DeleteTreeAt(const std::string& root, const std::string& key) override;
  int GetSecurity(const std::string& root, const std::string& key,
                  std::unique_ptr<SecurityInfo>* info) override;
  int SetSecurity(const std::string& root, const std::string& key,
                  const SecurityInfo& info) override;
  int EnablePrivileges() override;
  std::unique_ptr<SequentialFile> OpenRead(const std::string& path, int* error) override;
  std::unique_ptr<WritableFile> NewAtomicFile(const std::string& path, int* error) override;
  std::unique_ptr<WritableFile> NewTruncatedFile(const std::string& path, int* error) override;
  int AppendToFile(const std::string& path, std::string_view data, bool create) override;
  std::unique_ptr<WriteTargets> NewWriteTargets() override;

  // The error to inject into this call, or 0 to forward it. Counts the call
  // against the matching rules. Used by the file wrappers too.
  int Check(FaultOp op, const std::string& path);
  void RecordCommit(const std::string& path);
  // A sync of the file system whose first root is `root` answered `result`.
  void RecordSync(const std::string& root, int result);
  // True when `root` is below the modelled directory (or is it): its syncs
  // are not forwarded, as the model stands for the disk there.
  bool Modelled(const std::string& root);

 private:
  struct Rule {
    Fault fault;
    int seen = 0;
    int failed = 0;
  };

  // Appends to one of the records under the lock.
  template <typename T>
  void Note(std::vector<T>& record, T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    record.push_back(std::move(value));
  }

  std::mutex mutex_;  // guards the rules and the records
  std::unique_ptr<Platform> owned_;
  Platform* base_;
  std::vector<Rule> rules_;
  std::function<void(FaultOp, const std::string&)> hook_;
  std::vector<CopyCall> copies_;
  std::vector<PathCall> deletes_;
  std::vector<AttrCall> attribute_sets_;
  std::vector<PathCall> security_sets_;
  std::vector<PathCall> appends_;
  std::vector<std::string> ensured_;
  std::vector<std::string> made_roots_;
  std::vector<std::string> committed_;
  std::vector<std::string> truncated_;
  std::vector<PathCall> syncs_;
  // The page-cache model: its directory ("" while off) and what is on disk.
  std::string model_dir_;
  DiskImage disk_;
};

// Makes `platform` the one Sys() answers for the lifetime of this object, and
// puts the previous one back afterwards.
class ScopedPlatform {
 public:
  explicit ScopedPlatform(Platform* platform) : previous_(&Sys()) { SetPlatform(platform); }
  ~ScopedPlatform() { SetPlatform(previous_); }
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  Platform* previous_;
};

}  // namespace kelmot::test

#endif  // KELMOT_TESTS_SUPPORT_FAULT_PLATFORM_H_
