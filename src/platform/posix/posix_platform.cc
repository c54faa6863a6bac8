// The POSIX backend: identity, error texts and the factory. The file services
// are defined by concept in the other posix_*.cc files.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/posix_internal.h"

namespace kelmot {

namespace posix {

namespace {

// strerror_r comes in two shapes: the GNU one returns the text (which may or
// may not be in the buffer), the XSI one fills the buffer and returns a status.
[[maybe_unused]] const char* PickText(const char* result, const char*) {
  return result;
}
[[maybe_unused]] const char* PickText(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}

}  // namespace

int PosixPlatform::PlatformId() {
  return 2;
}

std::string PosixPlatform::ExecutablePath() {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);  // may have been cut: try a larger buffer
  }
}

std::string PosixPlatform::ErrorText(int code) {
  char buffer[256] = {};
  const char* text = PickText(strerror_r(code, buffer, sizeof buffer), buffer);
  if (text == nullptr || *text == '\0') return "Unknown error " + std::to_string(code);
  return text;
}

bool PosixPlatform::IsError(int code, ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kNotFound:
      // ENOTDIR: a folder of the path is a file, so there is no such folder.
      return code == ENOENT || code == ENOTDIR;
    case ErrorKind::kDiskFull:
      return code == ENOSPC || code == EDQUOT;
    case ErrorKind::kSourceChanged:
      return code == ESTALE;
    case ErrorKind::kAccessDenied:
      return code == EACCES || code == EPERM;
    case ErrorKind::kUnsafeKey:
      return code == EINVAL;
    case ErrorKind::kNotSupported:
      return code == ENOSYS;
  }
  return false;
}

int PosixPlatform::ErrorCode(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kNotFound:
      return ENOENT;
    case ErrorKind::kDiskFull:
      return ENOSPC;
    case ErrorKind::kSourceChanged:
      return ESTALE;
    case ErrorKind::kAccessDenied:
      return EACCES;
    case ErrorKind::kUnsafeKey:
      return EINVAL;
    case ErrorKind::kNotSupported:
      return ENOSYS;
  }
  return EINVAL;
}

// There is nothing to enable: what a process may change is fixed by its
// credentials.
int PosixPlatform::EnablePrivileges() {
  return 0;
}

}  // namespace posix

std::unique_ptr<Platform> NewDefaultPlatform() {
  return std::make_unique<posix::PosixPlatform>();
}

}  // namespace kelmot
