// Private to the Windows backend: the backend class, whose services are
// defined in the win_*.cc files by concept, and the helpers they share.
//
// Strings are UTF-8 in memory and UTF-16 towards the system (the wide API), so
// that every name the file system holds can be backed up. Error codes are the
// system's own (GetLastError), plus the few refusals of the program that
// borrow a system code of the same meaning (see the k*Code constants).
#ifndef KELMOT_PLATFORM_WINDOWS_WIN_INTERNAL_H_
#define KELMOT_PLATFORM_WINDOWS_WIN_INTERNAL_H_

// Windows 7 is the oldest system the program runs on: no later call may slip in.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace kelmot::win {

// A folder of a key is a junction or a symbolic link: not followed.
// "The create operation stopped after reaching a symbolic link"
// (ERROR_STOPPED_ON_SYMLINK, which not every SDK names).
inline constexpr DWORD kLinkCode = 681;
// The source changed since the scan or while it was copied: "the file has been
// altered so that the opened file is no longer valid".
inline constexpr DWORD kStaleCode = ERROR_FILE_INVALID;
// "There is not enough quota" on the disk (ERROR_DISK_QUOTA_EXCEEDED, which
// not every SDK names): the disk is full for this user.
inline constexpr DWORD kQuotaCode = 1295;
// A key that could reach outside its root.
inline constexpr DWORD kUnsafeKeyCode = ERROR_INVALID_NAME;

// Every temporary file the backend creates (copies in progress, atomic
// replacements) is named with this prefix, in the folder of its target.
// Listings leave such names out, so a leftover of a killed run is never taken
// for a real file.
inline constexpr std::string_view kTempPrefix = ".kelmot-tmp-";
inline constexpr std::wstring_view kTempPrefixW = L".kelmot-tmp-";
inline bool IsTempName(std::wstring_view name) {
  return name.starts_with(kTempPrefixW);
}

// --- Text (win_text.cc) -------------------------------------------------------
// UTF-8 <-> UTF-16. Bytes that are not valid UTF-8 become U+FFFD.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

// --- Paths (win_paths.cc) -----------------------------------------------------
bool IsSlash(wchar_t c);
// The path as the system takes it: UTF-16, '/' turned into '\', and, when it
// is too long for the classic limit, the full "\\?\" form (which also takes
// relative paths, made full first).
std::wstring SystemPath(std::wstring path);
std::wstring SystemPath(std::string_view utf8);
// The full path in the native form of the system's kernel ("\??\C:\a\b"),
// which the calls that take a file name through a handle expect.
std::wstring NativePath(const std::wstring& path);
// A root or folder path without its trailing separators, except where they
// are the path ("\", "C:\"): "C:\Data\" -> "C:\Data".
std::wstring TrimFolder(std::wstring path);
// The folder part of a path, with its trailing separator; "" when none.
std::wstring FolderOf(const std::wstring& path);
// The parts of a key, split at '\' and '/'.
std::vector<std::wstring> KeyParts(std::string_view key);

// True for a reparse point that stands for another name (a symbolic link, a
// junction, a mount point), as opposed to one that a file system filter keeps
// on an ordinary file or folder (cloud placeholders, deduplicated files).
inline bool IsLinkReparse(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag);
}

// --- Time (win_time.cc) -------------------------------------------------------
// The DOS date-time word of a file time, converted to local time by the rule
// of that date (summer time or not) and clamped to the DOS range.
int32_t DosTimeOf(const FILETIME& utc);
// A file time (100-nanosecond ticks since 1601) in nanoseconds since 1970,
// saturated at the ends of the 64-bit range (before 1677, after 2262).
int64_t ExactTimeOf(int64_t ticks);
inline int64_t ExactTimeOf(const FILETIME& t) {
  return ExactTimeOf(
      static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime));
}

// --- Handles ------------------------------------------------------------------
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { Reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = INVALID_HANDLE_VALUE; }
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Reset();
      h_ = other.h_;
      other.h_ = INVALID_HANDLE_VALUE;
    }
    return *this;
  }
  bool ok() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }
  void Reset() {
    if (ok()) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

// Attributes and reparse tag of an open file.
struct HandleInfo {
  DWORD attributes = 0;
  DWORD tag = 0;
};
DWORD QueryHandleInfo(HANDLE h, HandleInfo* info);

// --- Below a root (win_tree.cc) -------------------------------------------------
// The folder root+dir, opened one level at a time: the root as it is (links
// followed: the user chose it), each folder of `dir` without following a link
// (kLinkCode for a junction or symbolic link, ERROR_DIRECTORY for anything
// else that is no folder). Every level stays open, and cannot be renamed or
// removed, until the walk is destroyed: the path() of the walk names the very
// folders that were checked for as long as it lives.
class FolderWalk {
 public:
  // `create`: missing folders of `dir` are made (never the root).
  FolderWalk(const std::string& root, std::string_view dir, bool create = false);
  FolderWalk(const FolderWalk&) = delete;
  FolderWalk& operator=(const FolderWalk&) = delete;
  DWORD error() const { return error_; }
  // The folder's path, ending with '\'.
  const std::wstring& path() const { return path_; }

 private:
  DWORD Step(const std::wstring& name, bool create);
  std::vector<Handle> held_;
  std::wstring path_;
  DWORD error_ = 0;
};

// Splits a key into its folder ("" at the root) and its last part.
void SplitKey(std::string_view key, std::string_view* dir, std::string_view* name);

// --- Temporary files (win_temp.cc) ------------------------------------------------
// Creates a new, empty temporary file in `folder` (ending with '\'), open for
// writing with `extra_access`, and marked as live (a byte-range lock) for as
// long as the handle stays open: a listing that meets the name removes it only
// when no process holds that mark. The path is noted for RemoveTempFilesNow()
// until ForgetTempFile(slot). Returns the handle and sets *path and *slot, or
// an invalid handle with *error set.
Handle CreateTempFile(const std::wstring& folder, DWORD extra_access, std::wstring* path, int* slot,
                      DWORD* error);
void ForgetTempFile(int slot);
// Takes the mark of a live file (a lock on one byte far beyond any end of
// file; it goes with the handle, which the system closes however the process
// ends). False when another handle holds it. Temporary files carry it while
// they are written, and a set file while a run holds it (LockFile).
bool TakeMark(HANDLE h);
void DropMark(HANDLE h);
// A listing met the temporary file `path`: removes it when it is a leftover of
// a run that ended without cleaning up.
void RemoveStaleTempFile(const std::wstring& path);

// --- Copying a file's data (win_copy.cc) ---------------------------------------------
// The allocated ranges of `file` within [offset, offset + length): at most
// `capacity` of them into `ranges`, their number into *count. 0, ERROR_MORE_DATA
// when more follow, or the system's code when the volume cannot tell them.
using AllocatedRangeQuery =
    std::function<DWORD(HANDLE file, int64_t offset, int64_t length,
                        FILE_ALLOCATED_RANGE_BUFFER* ranges, DWORD capacity, DWORD* count)>;
// The volume's answer (FSCTL_QUERY_ALLOCATED_RANGES).
DWORD QueryAllocatedRanges(HANDLE file, int64_t offset, int64_t length,
                           FILE_ALLOCATED_RANGE_BUFFER* ranges, DWORD capacity, DWORD* count);
// Copies exactly `size` bytes of `in` into the empty file `out`. When `sparse`
// (the source is a sparse file) and the target's volume takes sparse files,
// only the ranges that `query` tells allocated are copied: the copy is made
// sparse with the full length first, so the ranges between stay unallocated.
// A source whose ranges cannot be told is copied whole. 0, kStaleCode when
// the source ended before `size`, or the system's code.
DWORD CopyFileData(HANDLE in, HANDLE out, int64_t size, bool sparse,
                   const Platform::CopyProgress& progress,
                   const AllocatedRangeQuery& query = QueryAllocatedRanges);

// Renames the open file `h` (opened with DELETE access, at `from`) to
// `target`, replacing what is there. 0 or an error code.
DWORD RenameOpenFile(HANDLE h, const std::wstring& from, const std::wstring& target);

class WindowsPlatform : public Platform {
 public:
  // win_platform.cc
  int PlatformId() override;
  std::string ExecutablePath() override;
  std::string ErrorText(int code) override;
  bool IsError(int code, ErrorKind kind) override;
  int ErrorCode(ErrorKind kind) override;
  int EnablePrivileges() override;

  // win_time.cc
  std::string LogTimestamp() override;

  // win_dir.cc
  bool FileExists(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  bool PathExists(const std::string& path) override;
  int GetFileData(const std::string& path, FileData* data) override;
  int ListDirectory(const std::string& path, DirVisitor* visitor) override;

  // win_tree.cc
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

  // win_copy.cc
  int CopyFileAt(const std::string& from_root, const std::string& to_root, const std::string& key,
                 const FileData* expect = nullptr, const CopyProgress& progress = nullptr) override;
  std::unique_ptr<WriteTargets> NewWriteTargets() override;

  // win_security.cc
  int GetSecurity(const std::string& root, const std::string& key,
                  std::unique_ptr<SecurityInfo>* info) override;
  int SetSecurity(const std::string& root, const std::string& key,
                  const SecurityInfo& info) override;

  // win_files.cc
  std::unique_ptr<SequentialFile> OpenRead(const std::string& path, int* error) override;
  std::unique_ptr<WritableFile> NewAtomicFile(const std::string& path, int* error) override;
  std::unique_ptr<WritableFile> NewTruncatedFile(const std::string& path, int* error) override;
  int AppendToFile(const std::string& path, std::string_view data, bool create) override;
  std::unique_ptr<FileLock> LockFile(const std::string& path, bool* busy, int* error) override;
  std::string ResolvedPath(const std::string& path) override;
};

inline int Code(DWORD error) {
  return static_cast<int>(error);
}

}  // namespace kelmot::win

#endif  // KELMOT_PLATFORM_WINDOWS_WIN_INTERNAL_H_
