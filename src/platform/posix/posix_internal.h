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

// The attribute word of a file with this mode and name (the name's last
// component decides the hidden bit).
uint32_t AttrOf(mode_t mode, std::string_view name);
// Time, size (low 32 bits) and attribute word of a stat result.
FileData FileDataOf(const struct stat& st, std::string_view name);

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

// Creates a new, empty temporary file in `dir` ("" = current directory), with
// mode 0600, open for writing. Returns the descriptor and sets *temp_path, or
// -1 with *error set.
int CreateTempFile(const std::string& dir, std::string* temp_path, int* error);

// The process's file-mode creation mask.
mode_t CurrentUmask();

class PosixPlatform : public Platform {
 public:
  // posix_platform.cc
  int PlatformId() override;
  std::string ExecutablePath() override;
  std::string ErrorText(int code) override;
  bool IsDiskFull(int code) override;
  int EnablePrivileges() override;

  // posix_time.cc
  std::string LogTimestamp() override;

  // posix_dir.cc
  bool FileExists(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  bool PathExists(const std::string& path) override;
  int GetFileData(const std::string& path, FileData* data) override;
  int ListDirectory(const std::string& path, DirVisitor* visitor) override;

  // posix_copy.cc
  int SetAttributes(const std::string& path, uint32_t attr) override;
  void EnsureDirectoryPath(const std::string& path) override;
  int CopyFile(const std::string& from, const std::string& to,
               const FileData* expect = nullptr) override;
  int DeleteFile(const std::string& path) override;

  // posix_security.cc
  int GetSecurity(const std::string& path, SecurityInfo* info) override;
  int SetSecurity(const std::string& path, const SecurityInfo& info) override;

  // posix_files.cc
  std::unique_ptr<SequentialFile> OpenRead(const std::string& path, int* error) override;
  std::unique_ptr<WritableFile> NewAtomicFile(const std::string& path, int* error) override;
  std::unique_ptr<WritableFile> NewTruncatedFile(const std::string& path, int* error) override;
  int AppendToFile(const std::string& path, std::string_view data, bool create) override;
  std::unique_ptr<FileLock> LockFile(const std::string& path, bool* busy, int* error) override;
};

}  // namespace kelmot::posix

#endif  // KELMOT_PLATFORM_POSIX_POSIX_INTERNAL_H_
