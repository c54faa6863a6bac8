// Small I/O helpers shared by the POSIX backend.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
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

int OpenRetrying(int dirfd, const char* name, int flags, mode_t mode) {
  int fd;
  do {
    fd = openat(dirfd, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int FlockRetrying(int fd, int operation) {
  int result;
  do {
    result = flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

namespace {

// A new temporary name: the prefix, the process id, a counter and the clock.
std::string TempName() {
  static std::atomic<unsigned> counter{0};
  static const unsigned pid = static_cast<unsigned>(getpid());  // asked once, not per copy
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  char suffix[64];
  snprintf(suffix, sizeof suffix, "%x-%x-%lx", pid, counter.fetch_add(1),
           static_cast<unsigned long>(now.tv_nsec));
  std::string name(kTempPrefix);
  return name.append(suffix);
}

// Creates `name` in `dirfd` and locks it; EEXIST when the name is taken.
int CreateLocked(int dirfd, const std::string& name, int* error) {
  int fd = OpenRetrying(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  // A new file: nobody else can hold its lock, so this never waits.
  FlockRetrying(fd, LOCK_EX | LOCK_NB);
  return fd;
}

// The temporary files being written now, for the handler of an ending
// signal, which may run on any thread: plain memory, filled by the thread that
// claimed the slot (kFilling) before it is published (kUsed), and read only
// when published. Lock-free atomics are safe in a signal handler.
enum : int { kFree = 0, kFilling = 1, kUsed = 2 };
struct TempSlot {
  std::atomic<int> state{kFree};
  int dirfd = -1;
  char name[96] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);
// One for each copy thread (at most 16), the main thread's copy and a save,
// with room to spare.
constexpr int kTempSlots = 24;
TempSlot g_temp_slots[kTempSlots];
// Set when an ending signal removes the temporary files.
std::atomic<int> g_ending{0};

// A leftover temporary file is removed only when nothing has written to it
// for this long, besides nobody holding its lock: the short moments in which
// a live writer does not hold the lock (just made, or closed before its
// rename) are then never mistaken for a dead one.
constexpr time_t kStaleSeconds = 10;

}  // namespace

int CreateTempFileAt(int dirfd, std::string* name, int* slot, int* error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = TempName();
    // Noted before it is made, so that an ending signal at any moment after
    // finds it; the name holds this process's id, so it is no other live
    // process's file.
    *slot = -1;
    for (int i = 0; i < kTempSlots && candidate.size() < sizeof g_temp_slots[i].name; ++i) {
      TempSlot& entry = g_temp_slots[i];
      int expected = kFree;
      if (!entry.state.compare_exchange_strong(expected, kFilling)) continue;
      entry.dirfd = dirfd;
      memcpy(entry.name, candidate.c_str(), candidate.size() + 1);
      entry.state.store(kUsed);
      *slot = i;
      break;
    }
    int fd = CreateLocked(dirfd, candidate, error);
    if (fd < 0) {
      ForgetTempFile(*slot);
      if (*error != EEXIST) return -1;
      continue;
    }
    // An ending signal that began before the file was there may have missed
    // it: the file goes again, on this side.
    if (g_ending.load() != 0) {
      unlinkat(dirfd, candidate.c_str(), 0);
      close(fd);
      ForgetTempFile(*slot);
      *error = EINTR;
      return -1;
    }
    *name = std::move(candidate);
    return fd;
  }
  *error = EEXIST;
  return -1;
}

void ForgetTempFile(int slot) {
  if (slot >= 0 && slot < kTempSlots) g_temp_slots[slot].state.store(kFree);
}

void AllowTempFilesAgainForTest() {
  g_ending.store(0);
}

void RemoveStaleTempFile(int dirfd, const char* name) {
  int fd = openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_mtim.tv_sec + kStaleSeconds < now.tv_sec && flock(fd, LOCK_EX | LOCK_NB) == 0) {
    unlinkat(dirfd, name, 0);
  }
  close(fd);  // releases the lock
}

mode_t CurrentUmask() {
  // umask can only be read by setting it, which would change it for a moment
  // under the other threads; the kernel tells it without that.
  if (FILE* status = fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && fgets(line, sizeof line, status) != nullptr) {
      found = sscanf(line, "Umask: %o", &mask) == 1;
    }
    fclose(status);
    if (found) return static_cast<mode_t>(mask & 0777);
  }
  mode_t mask = umask(022);
  umask(mask);
  return mask;
}

}  // namespace kelmot::posix

namespace kelmot {

void RemoveTempFilesNow() {
  posix::g_ending.store(1);
  for (posix::TempSlot& entry : posix::g_temp_slots) {
    if (entry.state.load() != posix::kUsed) continue;
    unlinkat(entry.dirfd, entry.name, 0);
    entry.state.store(posix::kFree);
  }
}

}  // namespace kelmot
