// Small I/O helpers shared by the POSIX backend.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/posix/posix_internal.h"

namespace kelmot::posix {

std::string DirectoryPart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

int WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // no progress and no error: do not spin
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

int PWriteAll(int fd, const char* data, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t n = pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return 0;
}

int CloseFd(int fd) {
  // On Linux the descriptor is released even when close reports EINTR, so it
  // is never retried; EINTR itself is no loss of data.
  if (close(fd) != 0 && errno != EINTR) return errno;
  return 0;
}

int CreateTempFile(const std::string& dir, std::string* temp_path, int* error) {
  static std::atomic<unsigned> counter{0};
  static const unsigned pid = static_cast<unsigned>(getpid());  // asked once, not per copy
  for (int attempt = 0; attempt < 100; ++attempt) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char suffix[64];
    snprintf(suffix, sizeof suffix, "%x-%x-%lx", pid,
             counter.fetch_add(1), static_cast<unsigned long>(now.tv_nsec));
    std::string path = dir;
    path.append(kTempPrefix).append(suffix);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      *temp_path = std::move(path);
      return fd;
    }
    if (errno == EINTR || errno == EEXIST) continue;
    *error = errno;
    return -1;
  }
  *error = EEXIST;
  return -1;
}

mode_t CurrentUmask() {
  // umask can only be read by setting it; the program has one thread.
  mode_t mask = umask(022);
  umask(mask);
  return mask;
}

}  // namespace kelmot::posix
