// Private to the POSIX backend: the backend class, whose services are defined
// in the posix_*.cc files by concept, and the helpers they share.
#ifndef KELMOT_PLATFORM_POSIX_POSIX_INTERNAL_H_
#define KELMOT_PLATFORM_POSIX_POSIX_INTERNAL_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace kelmot::posix {

// Every temporary file the backend creates (copies in progress, atomic
// replacements) is named with this prefix, in the directory of its target.
// Listings leave such names out, so a leftover of a killed run is never taken
// for a real file.
inline constexpr std::string_view kTempPrefix = ".kelmot-tmp-";
inline bool IsTempName(std::string_view name) {
  return name.starts_with(kTempPrefix);
}

// The DOS date-time word of a file time, converted to local time by the
// time-zone rules of that date and clamped to the DOS range.
int32_t DosTimeOf(time_t seconds);
// A file time in nanoseconds since 1970, saturated at the ends of the 64-bit
// range (before 1677, after 2262).
int64_t ExactTimeOf(const timespec& time);

// The attribute word of a file with this mode and name (the name's last
// component decides the hidden bit).
uint32_t AttrOf(mode_t mode, std::string_view name);
// What a single-file query reports of a stat result: its exact and classic
// fields.
FileData FileDataOf(const struct stat& st, std::string_view name);
// What a listing reports of it: the same without the DOS time word (left 0).
FileData ListedDataOf(const struct stat& st, std::string_view name);

// The directory part of a path: everything up to and including its last '/',
// or "" when it has none (the current directory).
std::string DirectoryPart(const std::string& path);

// Writes all of `data`, retrying after interruptions and short writes.
// 0 or an errno value.
int WriteAll(int fd, const char* data, size_t size);
// Writes all of `data` at `offset` (the file position is not used).
int PWriteAll(int fd, const char* data, size_t size, off_t offset);
// Closes fd; 0 or the errno of a close that reported a failure (the
// descriptor is gone either way).
int CloseFd(int fd);

// openat() and flock(), retried after interruptions; otherwise their own
// answers (-1 with errno set on failure).
int OpenRetrying(int dirfd, const char* name, int flags, mode_t mode = 0);
int FlockRetrying(int fd, int operation);

// The process's file-mode creation mask.
mode_t CurrentUmask();

// --- Below a root (posix_tree.cc) -------------------------------------------
// Splits a key into its folder ("" at the root) and its last component.
void SplitKey(std::string_view key, std::string_view* dir, std::string_view* name);
// Opens the folder root+dir: the root is opened as it is (links followed), each
// component of `dir` ("" = the root itself) without following a link (ELOOP
// for a link, ENOTDIR for anything else that is no directory). Returns a
// descriptor owned by the calling thread's small cache of recent folders: it
// stays open at least until that thread's fourth later call. -1 with *error set
// on failure.
int OpenBelowRoot(const std::string& root, std::string_view dir, int* error);

// The file root+key, opened for changes to its metadata. Its folders are
// resolved as by OpenBelowRoot; the last component is followed only when
// `follow` (ELOOP for a link otherwise). A file the process may not read is
// opened as a path only: calls then go through ProcPath(). Closes on
// destruction.
class Leaf {
 public:
  Leaf(const std::string& root, std::string_view key, bool follow);
  ~Leaf();
  Leaf(const Leaf&) = delete;
  Leaf& operator=(const Leaf&) = delete;
  int error() const { return error_; }  // 0 when open
  int fd() const { return fd_; }
  bool path_only() const { return path_only_; }
  const struct stat& st() const { return st_; }
  // A name through which path-taking calls reach the open file itself.
  std::string ProcPath() const;

 private:
  int fd_ = -1;
  int error_ = 0;
  bool path_only_ = false;
  struct stat st_ {};
};

// --- Temporary files of copies (posix_io.cc) ------------------------------
// Creates a new, empty temporary file in the folder `dirfd`, with mode 0600,
// open for writing and locked (flock) for as long as it stays open: a listing
// that meets the name removes it only when no process holds that lock. The
// name is noted for RemoveTempFilesNow() until ForgetTempFile(slot). Returns
// the descriptor and sets *name and *slot, or -1 with *error set.
// Several threads may call it at once: there are notes for more files than the
// copy threads and a save write together (beyond that a file goes without a
// note). A file made while RemoveTempFilesNow() runs is removed again, and the
// call fails with EINTR.
int CreateTempFileAt(int dirfd, std::string* name, int* slot, int* error);
// Drops the note of a temporary file that was renamed or removed.
void ForgetTempFile(int slot);
// Lets temporary files be made again after RemoveTempFilesNow() (which is
// otherwise followed by the end of the process): for tests.
void AllowTempFilesAgainForTest();
// A listing met the temporary name `name` in the folder `dirfd`: removes the
// file when it is a leftover of a run that ended without cleaning up (no
// process holds its lock, and nothing has written to it for a while).
void RemoveStaleTempFile(int dirfd, const char* name);

// The access rights of a file as GetSecurity reads them.
struct PosixSecurity : SecurityInfo {
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint32_t mode = 0;     // permission bits (07777)
  bool has_acl = false;  // the file carries an extended access-control list
  std::string acl;       // its raw value when has_acl
  // A folder's default list, which files made in it inherit ("": none).
  std::string default_acl;
};

class PosixPlatform : public Platform {
 public:
  // posix_platform.cc
  int PlatformId() override;
  std::string ExecutablePath() override;
  std::string ErrorText(int code) override;
  bool IsError(int code, ErrorKind kind) override;
  int ErrorCode(ErrorKind kind) override;
  int EnablePrivileges() override;

  // posix_time.cc
  std::string LogTimestamp() override;

  // posix_dir.cc
  bool FileExists(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  bool PathExists(const std::string& path) override;
  int GetFileData(const std::string& path, FileData* data) override;
  int ListDirectory(const std::string& path, DirVisitor* visitor) override;
  int FolderHoldsEntries(const std::string& path, bool* any) override;
  int ListDirectoryAt(const std::string& root, const std::string& dir,
                      DirVisitor* visitor) override;

  // posix_tree.cc
  void EnsureDirectoryPath(const std::string& path) override;
  std::string ChangeErrorText(int code) override;
  int MakeRoot(const std::string& root, const std::string& model) override;
  int MakeDirectories(const std::string& root, const std::string& dir,
                      const std::string& model_root) override;
  int SetAttributes(const std::string& root, const std::string& key, uint32_t attr) override;
  int SetMode(const std::string& root, const std::string& key, uint32_t mode) override;
  int DeleteFileAt(const std::string& root, const std::string& key) override;
  int EntryKindAt(const std::string& root, const std::string& key, EntryKind* kind) override;
  int MoveBelowRoot(const std::string& root, const std::string& key,
                    const std::string& to_key) override;
  int RemoveFolderAt(const std::string& root, const std::string& key) override;
  int DeleteTreeAt(const std::string& root, const std::string& key) override;

  // posix_copy.cc
  int CopyFileAt(const std::string& from_root, const std::string& to_root, const std::string& key,
                 const FileData* expect = nullptr, const CopyProgress& progress = nullptr) override;

  // posix_durable.cc
  std::unique_ptr<WriteTargets> NewWriteTargets() override;

  // posix_security.cc
  int GetSecurity(const std::string& root, const std::string& key,
                  std::unique_ptr<SecurityInfo>* info) override;
  int SetSecurity(const std::string& root, const std::string& key,
                  const SecurityInfo& info) override;

  // posix_files.cc
  std::unique_ptr<SequentialFile> OpenRead(const std::string& path, int* error) override;
  std::unique_ptr<WritableFile> NewAtomicFile(const std::string& path, int* error) override;
  std::unique_ptr<WritableFile> NewTruncatedFile(const std::string& path, int* error) override;
  int AppendToFile(const std::string& path, std::string_view data, bool create) override;
  std::unique_ptr<FileLock> LockFile(const std::string& path, bool* busy, int* error) override;
  std::string ResolvedPath(const std::string& path) override;
  std::vector<std::string> ResolvedPaths(const std::vector<std::string>& paths) override;
};

}  // namespace kelmot::posix

#endif  // KELMOT_PLATFORM_POSIX_POSIX_INTERNAL_H_
