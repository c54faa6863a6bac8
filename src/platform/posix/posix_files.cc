// Whole files: reading from the start, atomic replacement, writing in place and
// appending.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/buffered_file.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/posix_stream_writer.h"

namespace kelmot::posix {

namespace {

class PosixSequentialFile : public BufferedSequentialFile {
 public:
  explicit PosixSequentialFile(int fd) : fd_(fd) {}
  ~PosixSequentialFile() override { close(fd_); }

 private:
  long ReadSome(char* buf, size_t n, int* error) override {
    if (n > static_cast<size_t>(LONG_MAX)) n = LONG_MAX;
    for (;;) {
      ssize_t got = read(fd_, buf, n);
      if (got >= 0) return static_cast<long>(got);
      if (errno != EINTR) {
        *error = errno;
        return -1;
      }
    }
  }

  int fd_;
};

class PosixTruncatedFile : public WritableFile {
 public:
  // Written in place and not flushed: through the page cache only.
  explicit PosixTruncatedFile(int fd) : out_(fd, StreamWriter::kNeverDirect) {}
  ~PosixTruncatedFile() override {
    // Not committed: what was written stays, as with any file written in place.
    out_.Flush();
    out_.Close();
  }
  int Append(std::string_view data) override { return out_.Append(data); }
  int Commit() override {
    if (out_.fd() < 0) return out_.error() != 0 ? out_.error() : EBADF;
    out_.Flush();
    return out_.Close();
  }

 private:
  StreamWriter out_;
};

// A lock taken by LockFile. The process's live locks are listed so that an
// atomic replacement of a locked file can carry the lock over to the new file.
class PosixFileLock : public FileLock {
 public:
  PosixFileLock(int fd, const struct stat& st) : fd_(fd), dev_(st.st_dev), ino_(st.st_ino) {
    Live().push_back(this);
  }
  ~PosixFileLock() override {
    std::vector<PosixFileLock*>& live = Live();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    close(fd_);  // the last descriptor of the file's open description: unlocks
  }

  // The live lock on the file `st` describes, or nullptr.
  static PosixFileLock* Find(const struct stat& st) {
    for (PosixFileLock* lock : Live()) {
      if (lock->dev_ == st.st_dev && lock->ino_ == st.st_ino) return lock;
    }
    return nullptr;
  }

  // Holds the lock on the file of `fd` (already locked) instead, releasing
  // the old one.
  void Adopt(int fd, const struct stat& st) {
    close(fd_);
    fd_ = fd;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
  }

 private:
  static std::vector<PosixFileLock*>& Live() {
    static std::vector<PosixFileLock*>* live = new std::vector<PosixFileLock*>;
    return *live;
  }

  int fd_;
  dev_t dev_;
  ino_t ino_;
};

void SyncDirectory(const std::string& dir) {
  int fd =
      OpenRetrying(AT_FDCWD, dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Some file systems cannot sync a directory; the rename has happened either way.
  fsync(fd);
  close(fd);
}

class PosixAtomicFile : public WritableFile {
 public:
  // `dirfd` (the temporary file's folder) and `slot` note the temporary file
  // for an ending signal; the file owns both and gives them up once the
  // temporary name is gone.
  PosixAtomicFile(std::string target, std::string temp, int fd, int dirfd, int slot,
                  bool had_target, const struct stat& old)
      : target_(std::move(target)),
        temp_(std::move(temp)),
        out_(fd),
        dirfd_(dirfd),
        slot_(slot),
        had_target_(had_target),
        old_(old) {}
  ~PosixAtomicFile() override {
    if (!done_) Abandon();
    ForgetTemp();
  }

  int Append(std::string_view data) override {
    if (done_) return EBADF;
    return out_.Append(data);
  }

  int Commit() override {
    if (done_) return EBADF;
    done_ = true;
    int fd = out_.fd();
    int error = out_.Flush();
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (error == 0) {
      // The new file keeps the old one's permission bits and, where the
      // process may set them, its owner and group.
      mode_t mode = had_target_ ? (old_.st_mode & 07777) : (0666 & ~CurrentUmask());
      if (had_target_ && (old_.st_uid != geteuid() || old_.st_gid != getegid())) {
        [[maybe_unused]] int ignored = fchown(fd, old_.st_uid, old_.st_gid);
      }
      if (fchmod(fd, mode) != 0) error = errno;
    }
    // A target this process holds locked: the new file is locked before it
    // takes the name, and its lock replaces the old one after the rename.
    PosixFileLock* lock = nullptr;
    int lock_fd = -1;
    struct stat current;
    if (error == 0 && stat(target_.c_str(), &current) == 0) lock = PosixFileLock::Find(current);
    if (error == 0 && lock != nullptr) {
      lock_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (lock_fd < 0 || FlockRetrying(lock_fd, LOCK_EX | LOCK_NB) != 0) error = errno;
    }
    struct stat fresh;
    if (error == 0 && lock_fd >= 0 && fstat(lock_fd, &fresh) != 0) error = errno;
    if (error != 0) out_.set_error(error);
    error = out_.Close();
    if (error == 0 && rename(temp_.c_str(), target_.c_str()) != 0) error = errno;
    if (error == 0) ForgetTemp();  // the temporary name is gone
    if (error != 0) {
      if (lock_fd >= 0) close(lock_fd);
      unlink(temp_.c_str());
      return error;
    }
    if (lock_fd >= 0) lock->Adopt(lock_fd, fresh);
    SyncDirectory(DirectoryPart(target_));
    return 0;
  }

 private:
  void Abandon() {
    done_ = true;
    out_.Close();
    unlink(temp_.c_str());
  }

  void ForgetTemp() {
    ForgetTempFile(slot_);
    slot_ = -1;
    if (dirfd_ >= 0) close(dirfd_);
    dirfd_ = -1;
  }

  std::string target_;
  std::string temp_;
  StreamWriter out_;
  int dirfd_;
  int slot_;
  bool had_target_;
  struct stat old_;
  bool done_ = false;
};

}  // namespace

namespace {

// Opens the existing regular file `path` for reading, with O_NONBLOCK (the
// open of a FIFO must not wait for a writer), and fills *st. A directory is
// refused with EISDIR, any other file that is not regular with EINVAL: a
// device or FIFO given as a set or settings file could be read forever.
// The descriptor, or -1 with *error set.
int OpenRegular(const std::string& path, struct stat* st, int* error) {
  int fd = OpenRetrying(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  if (fstat(fd, st) != 0) {
    *error = errno;
    close(fd);
    return -1;
  }
  if (!S_ISREG(st->st_mode)) {
    *error = S_ISDIR(st->st_mode) ? EISDIR : EINVAL;
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::unique_ptr<SequentialFile> PosixPlatform::OpenRead(const std::string& path, int* error) {
  struct stat st;
  int fd = OpenRegular(path, &st, error);
  if (fd < 0) return nullptr;
  // Reads block as usual.
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return std::make_unique<PosixSequentialFile>(fd);
}

std::unique_ptr<WritableFile> PosixPlatform::NewAtomicFile(const std::string& path, int* error) {
  if (path.empty()) {
    *error = ENOENT;
    return nullptr;
  }
  std::string target = path;
  struct stat old {};
  bool had_target = lstat(path.c_str(), &old) == 0;
  if (had_target && S_ISLNK(old.st_mode)) {
    // Replace the file the link leads to and keep the link itself; a dangling
    // link is replaced by the new file.
    char* real = realpath(path.c_str(), nullptr);
    if (real != nullptr) {
      target = real;
      free(real);
    }
    had_target = stat(target.c_str(), &old) == 0;
  }
  if (had_target) {
    if (S_ISDIR(old.st_mode)) {
      *error = EISDIR;
      return nullptr;
    }
    // A read-only file is not replaced, as it would not be overwritten in place.
    if ((old.st_mode & S_IWUSR) == 0) {
      *error = EACCES;
      return nullptr;
    }
  }
  // The temporary file is made relative to a descriptor of its folder, so that
  // an ending signal during the write can remove it (RemoveTempFilesNow).
  const std::string dir = DirectoryPart(target);
  int dirfd =
      OpenRetrying(AT_FDCWD, dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) {
    *error = errno;
    return nullptr;
  }
  std::string name;
  int slot = -1;
  int fd = CreateTempFileAt(dirfd, &name, &slot, error);
  if (fd < 0) {
    close(dirfd);
    return nullptr;
  }
  return std::make_unique<PosixAtomicFile>(std::move(target), dir + name, fd, dirfd, slot,
                                           had_target, old);
}

std::unique_ptr<WritableFile> PosixPlatform::NewTruncatedFile(const std::string& path, int* error) {
  int fd = OpenRetrying(AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  return std::make_unique<PosixTruncatedFile>(fd);
}

int PosixPlatform::AppendToFile(const std::string& path, std::string_view data, bool create) {
  int flags = O_WRONLY | O_CLOEXEC | (create ? (O_CREAT | O_TRUNC) : O_APPEND);
  int fd = OpenRetrying(AT_FDCWD, path.c_str(), flags, 0666);
  if (fd < 0) return errno;
  int error = WriteAll(fd, data.data(), data.size());
  int close_error = CloseFd(fd);
  return error != 0 ? error : close_error;
}

std::unique_ptr<FileLock> PosixPlatform::LockFile(const std::string& path, bool* busy, int* error) {
  *busy = false;
  // Another run may replace the file between the open and the lock; the lock
  // then sits on a file that no longer has the name, and the name is tried again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    struct stat held;
    int fd = OpenRegular(path, &held, error);
    if (fd < 0) return nullptr;
    if (FlockRetrying(fd, LOCK_EX | LOCK_NB) != 0) {
      *error = errno;
      *busy = errno == EWOULDBLOCK;
      close(fd);
      return nullptr;
    }
    struct stat named;
    if (stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      return std::make_unique<PosixFileLock>(fd, held);
    }
    close(fd);
  }
  *error = EAGAIN;
  return nullptr;
}

namespace {

// `path` made full from the current folder (asked once into *cwd, which may
// be shared by many calls); a relative path stays as it is when there is no
// current folder to be had.
std::string MadeFull(const std::string& path, std::string* cwd) {
  if (path.empty() || path[0] == '/') return path;
  if (cwd->empty()) {
    char* here = getcwd(nullptr, 0);
    if (here == nullptr) return path;
    *cwd = here;
    free(here);
  }
  return *cwd + "/" + path;
}

}  // namespace

std::string PosixPlatform::ResolvedPath(const std::string& path) {
  std::string cwd;
  std::string full = MadeFull(path, &cwd);
  if (full.empty() || full[0] != '/') return path;
  const bool trailing = full.back() == '/';
  // The longest part that exists is resolved by the system; the names after
  // it are appended, "." and ".." taken out by their text.
  std::vector<std::string> rest;
  std::string head = full;
  std::string resolved;
  for (;;) {
    while (head.size() > 1 && head.back() == '/') head.pop_back();
    if (char* real = realpath(head.c_str(), nullptr); real != nullptr) {
      resolved = real;
      free(real);
      break;
    }
    size_t cut = head.rfind('/');
    if (cut == std::string::npos || head == "/") return path;
    rest.push_back(head.substr(cut + 1));
    head.erase(cut == 0 ? 1 : cut);
  }
  for (auto it = rest.rbegin(); it != rest.rend(); ++it) {
    if (it->empty() || *it == ".") continue;
    if (*it == "..") {
      size_t cut = resolved.rfind('/');
      resolved.erase(cut == 0 ? 1 : cut);
      continue;
    }
    if (resolved.back() != '/') resolved.push_back('/');
    resolved.append(*it);
  }
  if (trailing && resolved.back() != '/') resolved.push_back('/');
  return resolved;
}

namespace {

// A folder that many paths of one call lie in, once resolved.
struct SharedFolder {
  std::string resolved;
  // The names the paths end in; after NotLinksIn, those found there as
  // anything but a link.
  std::unordered_map<std::string, bool> names;
};

// Marks the names of `folder` that its listing shows as there and no link.
// The listing stops after a bounded number of entries (a large folder with a
// few of the names is not read whole); a name not marked is asked for alone.
void NotLinksIn(SharedFolder* folder) {
  const int fd =
      OpenRetrying(AT_FDCWD, folder->resolved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  size_t left = folder->names.size();
  size_t budget = 16 * left + 4096;  // entries read at the most
  alignas(dirent64) char buffer[32768];
  while (left > 0 && budget > 0) {
    const ssize_t got = getdents64(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t at = 0; at < got && budget > 0; --budget) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      // DT_UNKNOWN: this file system does not tell; readlink will.
      if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) continue;
      auto it = folder->names.find(entry->d_name);
      if (it != folder->names.end() && !it->second) {
        it->second = true;
        --left;
      }
    }
  }
  close(fd);
}

}  // namespace

std::vector<std::string> PosixPlatform::ResolvedPaths(const std::vector<std::string>& paths) {
  // The roots of a set's pairs mostly share their folders ("/backup/a",
  // "/backup/b", ...): each folder is resolved once, and a path below a
  // resolved one costs a single readlink of its own name, where realpath reads
  // every component again; where many of them share a folder, one listing of
  // it shows which names are no links. Anything else takes the path of its own.
  constexpr size_t kListFrom = 32;  // paths in one folder that make it listed
  struct Split {
    std::string full;  // without final separators
    bool trailing = false;
    size_t cut = std::string::npos;  // of the last separator, when the path has a name
  };
  std::vector<Split> splits(paths.size());
  std::unordered_map<std::string, SharedFolder> folders;  // by the folder as written
  std::string cwd;
  for (size_t i = 0; i < paths.size(); ++i) {
    Split& s = splits[i];
    s.full = MadeFull(paths[i], &cwd);
    s.trailing = !s.full.empty() && s.full.back() == '/';
    while (s.full.size() > 1 && s.full.back() == '/') s.full.pop_back();
    const size_t cut = s.full.rfind('/');
    if (s.full.empty() || s.full[0] != '/' || cut == std::string::npos || cut == 0) continue;
    const std::string_view name = std::string_view(s.full).substr(cut + 1);
    if (name.empty() || name == "." || name == "..") continue;
    s.cut = cut;
    folders[s.full.substr(0, cut)].names.try_emplace(std::string(name), false);
  }
  for (auto& [written, folder] : folders) {
    folder.resolved = ResolvedPath(written);
    if (folder.names.size() >= kListFrom) NotLinksIn(&folder);
  }
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    const Split& s = splits[i];
    std::string resolved;
    if (s.cut != std::string::npos) {
      const SharedFolder& folder = folders.at(s.full.substr(0, s.cut));
      const std::string name = s.full.substr(s.cut + 1);
      std::string candidate = folder.resolved;
      if (candidate.back() != '/') candidate.push_back('/');
      candidate += name;
      char target;
      // Listed as no link, or EINVAL: the name is there and is not a link.
      if (folder.names.at(name) ||
          (readlink(candidate.c_str(), &target, 1) < 0 && errno == EINVAL)) {
        resolved = std::move(candidate);
      }
    }
    if (resolved.empty()) {
      out.push_back(ResolvedPath(paths[i]));
      continue;
    }
    if (s.trailing) resolved.push_back('/');
    out.push_back(std::move(resolved));
  }
  return out;
}

}  // namespace kelmot::posix
