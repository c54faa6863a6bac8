#include "platform/platform.h"

namespace kelmot {

namespace {
Platform* g_platform = nullptr;
}  // namespace

Platform& Sys() {
  if (g_platform == nullptr) {
    // Nothing installed yet: the backend CMake chose, alive for the whole process.
    static std::unique_ptr<Platform> fallback = NewDefaultPlatform();
    g_platform = fallback.get();
  }
  return *g_platform;
}

std::unique_ptr<FileLock> Platform::LockFile(const std::string&, bool* busy, int* error) {
  *busy = false;
  *error = ErrorCode(ErrorKind::kNotSupported);
  return nullptr;
}

std::string Platform::ResolvedPath(const std::string& path) {
  return path;
}

int Platform::EntryKindAt(const std::string&, const std::string&, EntryKind*) {
  return ErrorCode(ErrorKind::kNotSupported);
}

int Platform::MoveBelowRoot(const std::string&, const std::string&, const std::string&) {
  return ErrorCode(ErrorKind::kNotSupported);
}

int Platform::RemoveFolderAt(const std::string&, const std::string&) {
  return ErrorCode(ErrorKind::kNotSupported);
}

int Platform::DeleteTreeAt(const std::string&, const std::string&) {
  return ErrorCode(ErrorKind::kNotSupported);
}

void SetPlatform(Platform* platform) {
  g_platform = platform;
}

int PlatformId() {
  return Sys().PlatformId();
}

int32_t DosTime(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1980) return (0 << 25) | (1 << 21) | (1 << 16);  // 1980-01-01 00:00:00
  if (year > 2107) {
    return static_cast<int32_t>((127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) |
                                (59u << 5) | 29u);
  }
  uint32_t date = static_cast<uint32_t>((year - 1980) * 512 + month * 32 + day);
  uint32_t time = static_cast<uint32_t>(hour * 2048 + minute * 32 + second / 2);
  return static_cast<int32_t>((date << 16) | time);
}

}  // namespace kelmot
