// Folders below a root, resolved without following links, and the changes
// made relative to them: folders, attribute words, deletions.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/posix/posix_internal.h"

namespace kelmot::posix {

namespace {

// A root path as given, without its trailing '/' ("/" stays); "" is the
// current directory.
std::string TrimRoot(const std::string& root) {
  std::string trimmed = root;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  return trimmed.empty() ? "." : trimmed;
}

// The code for a component `name` of `dirfd` that could not be opened as a
// folder with ENOTDIR: ELOOP when it is a link, so that callers can say so.
int NotDirectoryCode(int dirfd, const char* name) {
  struct stat st;
  if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return ELOOP;
  return ENOTDIR;
}

constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Steps from the folder `base` through the components of `dir`: `step(fd,
// name, error)` opens the next folder below `fd` (a new descriptor, or -1 with
// *error set). The descriptor of the last one, or -1 with *error set.
template <typename Step>
int StepComponents(int base, std::string_view dir, int* error, Step step) {
  int fd = fcntl(base, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  while (!dir.empty()) {
    size_t slash = dir.find('/');
    std::string name(dir.substr(0, slash));
    dir = slash == std::string_view::npos ? std::string_view() : dir.substr(slash + 1);
    if (name.empty()) continue;
    int next = step(fd, name.c_str(), error);
    close(fd);
    if (next < 0) return -1;
    fd = next;
  }
  return fd;
}

// Opens `dir` below the folder `base` one component at a time, following no
// link. A new descriptor, or -1 with *error set.
int WalkComponents(int base, std::string_view dir, int* error) {
  return StepComponents(base, dir, error, [](int fd, const char* name, int* error) {
    int next = OpenRetrying(fd, name, kDirFlags | O_NOFOLLOW);
    if (next < 0) *error = errno == ENOTDIR ? NotDirectoryCode(fd, name) : errno;
    return next;
  });
}

// Opens `dir` below `base` with one openat2 call where the kernel has it
// (no link anywhere, nothing outside `base`), else component by component.
int OpenBeneathOnce(int base, std::string_view dir, int* error) {
  if (dir.empty()) return WalkComponents(base, dir, error);
  static std::atomic<bool> no_openat2{false};
  if (!no_openat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = kDirFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    std::string path(dir);
    long fd;
    do {
      fd = syscall(SYS_openat2, base, path.c_str(), &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == ENOSYS || errno == EPERM || errno == E2BIG || errno == EINVAL) {
      no_openat2.store(
          true, std::memory_order_relaxed);  // not offered here (old kernel, sandbox): walk instead
    } else if (errno != EAGAIN && errno != EXDEV) {
      // EAGAIN (a rename raced the lookup) and EXDEV are left to the walk,
      // which tells a link from a file in the way too.
      if (errno != ENOTDIR && errno != ELOOP) {
        *error = errno;
        return -1;
      }
    }
  }
  return WalkComponents(base, dir, error);
}

// The same for a `dir` of any length: one that is longer than a path may be
// is opened in steps, each from the folder the step before opened.
int OpenBeneath(int base, std::string_view dir, int* error) {
  constexpr size_t kMaxStep = 2048;  // well within the system's path limit
  int step_fd = -1;                  // the folder the last step opened, ours to close
  while (dir.size() > kMaxStep) {
    size_t cut = dir.rfind('/', kMaxStep);
    if (cut == std::string_view::npos || cut == 0) break;  // names are far shorter
    int next = OpenBeneathOnce(step_fd >= 0 ? step_fd : base, dir.substr(0, cut), error);
    if (step_fd >= 0) close(step_fd);
    if (next < 0) return -1;
    step_fd = next;
    dir.remove_prefix(cut + 1);
  }
  int fd = OpenBeneathOnce(step_fd >= 0 ? step_fd : base, dir, error);
  if (step_fd >= 0) close(step_fd);
  return fd;
}

// Recently opened folders, one cache per thread (copies run on several).
// Keys come sorted, so the same folder is asked for again and again; a folder
// that was removed meanwhile (no links left) is opened anew.
struct CachedDir {
  std::string root;
  std::string dir;
  int fd = -1;
  uint64_t used = 0;
};
constexpr int kCachedDirs = 8;
// Bumped whenever a folder below a root is moved or removed: a cached
// descriptor would still lead to the folder at its new place, so every
// thread drops its cache when it sees the count change.
std::atomic<uint64_t> g_folder_moves{0};

struct DirCache {
  CachedDir dirs[kCachedDirs];
  uint64_t clock = 0;
  uint64_t moves = 0;  // g_folder_moves when the cache was last checked
  // A thread that ends gives its folders back.
  ~DirCache() {
    for (CachedDir& entry : dirs) {
      if (entry.fd >= 0) close(entry.fd);
    }
  }
};
thread_local DirCache t_cache;

void DropCachedDirs() {
  for (CachedDir& entry : t_cache.dirs) {
    if (entry.fd >= 0) close(entry.fd);
    entry.fd = -1;
  }
}

int Lookup(const std::string& root, std::string_view dir) {
  const uint64_t moves = g_folder_moves.load(std::memory_order_acquire);
  if (moves != t_cache.moves) {
    DropCachedDirs();
    t_cache.moves = moves;
  }
  for (CachedDir& entry : t_cache.dirs) {
    if (entry.fd < 0 || entry.dir != dir || entry.root != root) continue;
    struct stat st;
    if (fstat(entry.fd, &st) != 0 || st.st_nlink == 0) {
      close(entry.fd);
      entry.fd = -1;
      return -1;
    }
    entry.used = ++t_cache.clock;
    return entry.fd;
  }
  return -1;
}

// The deepest cached folder of `root` that holds `dir` (not `dir` itself),
// with *rest set to the part of `dir` below it; -1 when there is none. A deep
// tree is walked one level after the other, so the parent is usually there.
int LookupAncestor(const std::string& root, std::string_view dir, std::string_view* rest) {
  CachedDir* best = nullptr;
  for (CachedDir& entry : t_cache.dirs) {
    if (entry.fd < 0 || entry.dir.empty() || entry.dir.size() >= dir.size()) continue;
    if (best != nullptr && entry.dir.size() <= best->dir.size()) continue;
    if (dir[entry.dir.size()] != '/' || entry.root != root || !dir.starts_with(entry.dir)) continue;
    best = &entry;
  }
  if (best == nullptr) return -1;
  struct stat st;
  if (fstat(best->fd, &st) != 0 || st.st_nlink == 0) return -1;
  best->used = ++t_cache.clock;
  *rest = dir.substr(best->dir.size() + 1);
  return best->fd;
}

int Remember(const std::string& root, std::string_view dir, int fd) {
  CachedDir* victim = &t_cache.dirs[0];
  for (CachedDir& entry : t_cache.dirs) {
    if (entry.fd < 0) {
      victim = &entry;
      break;
    }
    if (entry.used < victim->used) victim = &entry;
  }
  if (victim->fd >= 0) close(victim->fd);
  victim->root = root;
  victim->dir = std::string(dir);
  victim->fd = fd;
  victim->used = ++t_cache.clock;
  return fd;
}

int OpenRoot(const std::string& root, int* error) {
  int fd = Lookup(root, "");
  if (fd >= 0) return fd;
  fd = OpenRetrying(AT_FDCWD, TrimRoot(root).c_str(), kDirFlags);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  return Remember(root, "", fd);
}

// The permission bits for a folder made in place of model_root+dir: the
// model's bits with full access for the owner, or -1 when there is no model.
int ModelMode(const std::string& model_root, std::string_view dir) {
  if (model_root.empty()) return -1;
  int error = 0;
  int fd = OpenBelowRoot(model_root, dir, &error);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
  return static_cast<int>((st.st_mode & 07777) | S_IRWXU);
}

// Makes the folder `name` in `parent` with `mode` (-1: the default bits) and
// opens it. The folder is made private first and given its bits through the
// descriptor, so that no other user can reach it before then.
int MakeFolder(int parent, const char* name, int mode, int* error) {
  bool made = mkdirat(parent, name, S_IRWXU) == 0;
  if (!made && errno != EEXIST) {
    *error = errno;
    return -1;
  }
  int fd = OpenRetrying(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *error = errno == ENOTDIR ? NotDirectoryCode(parent, name) : errno;
    return -1;
  }
  if (made) {
    mode_t bits = mode >= 0 ? static_cast<mode_t>(mode) : (0777 & ~CurrentUmask());
    fchmod(fd, bits);  // the folder exists either way; its bits are a nicety
  }
  return fd;
}

}  // namespace

void SplitKey(std::string_view key, std::string_view* dir, std::string_view* name) {
  size_t slash = key.rfind('/');
  if (slash == std::string_view::npos) {
    *dir = {};
    *name = key;
  } else {
    *dir = key.substr(0, slash);
    *name = key.substr(slash + 1);
  }
}

int OpenBelowRoot(const std::string& root, std::string_view dir, int* error) {
  int fd = Lookup(root, dir);
  if (fd >= 0) return fd;
  std::string_view rest = dir;
  int base = dir.empty() ? -1 : LookupAncestor(root, dir, &rest);
  if (base < 0) {
    base = OpenRoot(root, error);
    if (base < 0 || dir.empty()) return base;
    rest = dir;
  }
  fd = OpenBeneath(base, rest, error);
  if (fd < 0) return -1;
  return Remember(root, dir, fd);
}

Leaf::Leaf(const std::string& root, std::string_view key, bool follow) {
  std::string_view dir, name_view;
  SplitKey(key, &dir, &name_view);
  int dirfd = OpenBelowRoot(root, dir, &error_);
  if (dirfd < 0) return;
  std::string name(name_view);
  const int nofollow = follow ? 0 : O_NOFOLLOW;
  fd_ = OpenRetrying(dirfd, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | nofollow);
  if (fd_ < 0 && (errno == EACCES || errno == EPERM)) {
    // Not readable by this process (its own copy of a file with no owner-read
    // bit): a path descriptor still leads to the file.
    fd_ = OpenRetrying(dirfd, name.c_str(), O_PATH | O_CLOEXEC | nofollow);
    path_only_ = true;
  }
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  if (fstat(fd_, &st_) != 0) {
    error_ = errno;
  } else if (S_ISLNK(st_.st_mode)) {
    error_ = ELOOP;  // a path descriptor of the link itself: never changed
  }
}

Leaf::~Leaf() {
  if (fd_ >= 0) close(fd_);
}

std::string Leaf::ProcPath() const {
  return "/proc/self/fd/" + std::to_string(fd_);
}

void PosixPlatform::EnsureDirectoryPath(const std::string& path) {
  std::string dir = path;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.empty() || dir == "/") return;
  struct stat st;
  if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
  // From the top down; a level that exists, or cannot be made, fails and is
  // passed over (the caller tests the result).
  for (size_t i = 1; i < dir.size(); ++i) {
    if (dir[i] == '/' && dir[i - 1] != '/') mkdir(dir.substr(0, i).c_str(), 0700);
  }
  mkdir(dir.c_str(), 0700);
}

std::string PosixPlatform::ChangeErrorText(int code) {
  if (code == ELOOP) return "A symbolic link stands where a folder is needed; it is not followed";
  if (code == ESTALE) return "The file changed since it was scanned or while it was copied";
  return ErrorText(code);
}

int PosixPlatform::MakeRoot(const std::string& root, const std::string& model) {
  std::string path = TrimRoot(root);
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  size_t slash = path.rfind('/');
  std::string parent = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  // The parent must be there already: a root whose drive is not mounted is
  // not made on the mount point's own disk.
  if (stat(parent.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  int error = 0;
  int fd = MakeFolder(AT_FDCWD, path.c_str(), ModelMode(model, ""), &error);
  if (fd < 0) return error;
  close(fd);
  return 0;
}

int PosixPlatform::MakeDirectories(const std::string& root, const std::string& dir,
                                   const std::string& model_root) {
  int error = 0;
  if (OpenBelowRoot(root, dir, &error) >= 0) return 0;
  if (error != ENOENT) return error;
  int base = OpenRoot(root, &error);
  if (base < 0) return error;
  int fd = fcntl(base, F_DUPFD_CLOEXEC, 0);  // the cache may close `base` meanwhile
  if (fd < 0) return errno;
  std::string_view rest = dir;
  size_t done = 0;  // length of the part of `dir` opened so far
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string name(rest.substr(0, slash));
    size_t step = slash == std::string_view::npos ? rest.size() : slash + 1;
    rest.remove_prefix(step);
    size_t end = done + name.size();
    done += step;
    if (name.empty()) continue;
    int next = OpenRetrying(fd, name.c_str(), kDirFlags | O_NOFOLLOW);
    if (next < 0 && errno == ENOENT) {
      next = MakeFolder(fd, name.c_str(), ModelMode(model_root, dir.substr(0, end)), &error);
    } else if (next < 0) {
      error = errno == ENOTDIR ? NotDirectoryCode(fd, name.c_str()) : errno;
    }
    close(fd);
    if (next < 0) return error;
    fd = next;
  }
  Remember(root, dir, fd);
  return 0;
}

int PosixPlatform::SetAttributes(const std::string& root, const std::string& key, uint32_t attr) {
  Leaf leaf(root, key, /*follow=*/false);
  if (leaf.error() != 0) return leaf.error();
  mode_t mode = leaf.st().st_mode & 07777;
  mode_t wanted = (attr & kAttrReadOnly) ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
  if (wanted == mode) return 0;
  int result =
      leaf.path_only() ? chmod(leaf.ProcPath().c_str(), wanted) : fchmod(leaf.fd(), wanted);
  return result != 0 ? errno : 0;
}

int PosixPlatform::SetMode(const std::string& root, const std::string& key, uint32_t mode) {
  Leaf leaf(root, key, /*follow=*/false);
  if (leaf.error() != 0) return leaf.error();
  // As a copy: no set-user-ID or set-group-ID bit for a file that now belongs
  // to whoever runs the program (and no sticky bit, which means nothing on a file).
  const mode_t wanted = static_cast<mode_t>(mode & 0777);
  if ((leaf.st().st_mode & 07777) == wanted) return 0;
  int result =
      leaf.path_only() ? chmod(leaf.ProcPath().c_str(), wanted) : fchmod(leaf.fd(), wanted);
  return result != 0 ? errno : 0;
}

// The entry `key` below `root`, examined without following a link: its
// folder's descriptor (from OpenBelowRoot, which keeps it), its name and its
// stat. 0, or the code of what failed.
static int StatBelowRoot(const std::string& root, const std::string& key, int* dirfd,
                         std::string* name, struct stat* st) {
  std::string_view dir, name_view;
  SplitKey(key, &dir, &name_view);
  int error = 0;
  *dirfd = OpenBelowRoot(root, dir, &error);
  if (*dirfd < 0) return error;
  name->assign(name_view);
  if (fstatat(*dirfd, name->c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  return 0;
}

int PosixPlatform::DeleteFileAt(const std::string& root, const std::string& key) {
  int dirfd;
  std::string name;
  struct stat st;
  if (int error = StatBelowRoot(root, key, &dirfd, &name, &st); error != 0) return error;
  // Read-only files are protected from deletion, as on Windows.
  if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return EACCES;
  if (unlinkat(dirfd, name.c_str(), 0) != 0) return errno;
  return 0;
}

namespace {

// The folder root+dir, opened for changes in it: a descriptor of the caller's
// own (the thread's cache may close its copy meanwhile), or -1 with *error set.
int OpenOwnFolder(const std::string& root, std::string_view dir, int* error) {
  int fd = OpenBelowRoot(root, dir, error);
  if (fd < 0) return -1;
  int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) *error = errno;
  return own;
}

// Opens, making what is missing, the folders of `dir` below the folder `base`,
// each one made private to the owner. A new descriptor, or -1 with *error set.
int MakePrivateFolders(int base, std::string_view dir, int* error) {
  return StepComponents(base, dir, error, [](int fd, const char* name, int* error) {
    return MakeFolder(fd, name, S_IRWXU, error);
  });
}

// renameat2 with RENAME_NOREPLACE; where the file system does not offer it, a
// check for the target and a plain rename (the program's own folder, where
// nobody else is expected to put the same name meanwhile).
int RenameNoReplace(int from_dir, const char* from, int to_dir, const char* to) {
  if (renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  struct stat st;
  if (fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return renameat(from_dir, from, to_dir, to) == 0 ? 0 : errno;
}

// Removes the entry `name` of the folder `parent` and everything below it.
// 0 or the first error met.
int RemoveEntry(int parent, const char* name) {
  struct stat st;
  if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return unlinkat(parent, name, 0) == 0 ? 0 : errno;
  int fd = OpenRetrying(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && (errno == EACCES || errno == EPERM) && fchmodat(parent, name, S_IRWXU, 0) == 0) {
    fd = OpenRetrying(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) return errno;
  // Its entries can only be removed while the owner may write to it.
  if ((st.st_mode & S_IRWXU) != S_IRWXU) fchmod(fd, (st.st_mode & 07777) | S_IRWXU);
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) {
    int error = errno;
    close(fd);
    return error;
  }
  int first_error = 0;
  while (true) {
    errno = 0;
    struct dirent* entry = readdir(listing);
    if (entry == nullptr) {
      if (errno != 0 && first_error == 0) first_error = errno;
      break;
    }
    std::string_view entry_name(entry->d_name);
    if (entry_name == "." || entry_name == "..") continue;
    int error = RemoveEntry(dirfd(listing), entry->d_name);
    if (error != 0 && first_error == 0) first_error = error;
  }
  closedir(listing);
  if (unlinkat(parent, name, AT_REMOVEDIR) != 0 && first_error == 0) first_error = errno;
  return first_error;
}

}  // namespace

int PosixPlatform::EntryKindAt(const std::string& root, const std::string& key, EntryKind* kind) {
  int dirfd;
  std::string name;
  struct stat st;
  if (int error = StatBelowRoot(root, key, &dirfd, &name, &st); error != 0) return error;
  *kind = S_ISREG(st.st_mode)   ? EntryKind::kFile
          : S_ISDIR(st.st_mode) ? EntryKind::kDirectory
                                : EntryKind::kSkipped;
  return 0;
}

int PosixPlatform::MoveBelowRoot(const std::string& root, const std::string& key,
                                 const std::string& to_key) {
  std::string_view dir, name, to_dir, to_name;
  SplitKey(key, &dir, &name);
  SplitKey(to_key, &to_dir, &to_name);
  int error = 0;
  int from_fd = OpenOwnFolder(root, dir, &error);
  if (from_fd < 0) return error;
  const std::string from_name(name);
  struct stat st;
  if (fstatat(from_fd, from_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    error = errno;
    close(from_fd);
    return error;
  }
  int base = OpenRoot(root, &error);
  int to_fd = base < 0 ? -1 : MakePrivateFolders(base, to_dir, &error);
  if (to_fd < 0) {
    close(from_fd);
    return error;
  }
  error = RenameNoReplace(from_fd, from_name.c_str(), to_fd, std::string(to_name).c_str());
  close(from_fd);
  close(to_fd);
  if (error == 0 && S_ISDIR(st.st_mode)) g_folder_moves.fetch_add(1, std::memory_order_release);
  return error;
}

int PosixPlatform::RemoveFolderAt(const std::string& root, const std::string& key) {
  int dirfd;
  std::string folder;
  struct stat st;
  if (int error = StatBelowRoot(root, key, &dirfd, &folder, &st); error != 0) return error;
  if (!S_ISDIR(st.st_mode)) return S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
  if (unlinkat(dirfd, folder.c_str(), AT_REMOVEDIR) != 0) return errno;
  g_folder_moves.fetch_add(1, std::memory_order_release);
  return 0;
}

int PosixPlatform::DeleteTreeAt(const std::string& root, const std::string& key) {
  std::string_view dir, name;
  SplitKey(key, &dir, &name);
  int error = 0;
  int dirfd = OpenOwnFolder(root, dir, &error);
  if (dirfd < 0) return error;
  error = RemoveEntry(dirfd, std::string(name).c_str());
  close(dirfd);
  g_folder_moves.fetch_add(1, std::memory_order_release);
  return error;
}

}  // namespace kelmot::posix
