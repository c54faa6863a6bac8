// Queries and directory listings.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/posix_internal.h"

namespace kelmot::posix {

uint32_t AttrOf(mode_t mode, std::string_view name) {
  uint32_t attr = 0;
  if ((mode & S_IWUSR) == 0) attr |= kAttrReadOnly;
  // "." and ".." stand for directories; they are no names of their own.
  if (name.starts_with('.') && name != "." && name != "..") attr |= kAttrHidden;
  if (S_ISDIR(mode)) attr |= kAttrDirectory;
  if (S_ISREG(mode)) attr |= kAttrArchive;
  return attr;
}

FileData ListedDataOf(const struct stat& st, std::string_view name) {
  FileData data;
  data.size = static_cast<int32_t>(static_cast<uint32_t>(st.st_size));
  data.attr = AttrOf(st.st_mode, name);
  data.exact = true;
  data.exact_time = ExactTimeOf(st.st_mtim);
  data.full_size = st.st_size;
  data.has_mode = true;
  data.mode = static_cast<uint16_t>(st.st_mode & 07777);
  return data;
}

FileData FileDataOf(const struct stat& st, std::string_view name) {
  FileData data = ListedDataOf(st, name);
  data.time = DosTimeOf(st.st_mtim.tv_sec);
  return data;
}

namespace {

// The last component of a path, a trailing '/' ignored.
std::string_view LastComponent(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// What a listing reports of a directory: its kind and hidden bits only (a
// stat of every directory would cost time that no caller needs).
FileData DirectoryData(std::string_view name) {
  FileData data;
  data.attr = AttrOf(S_IFDIR | S_IWUSR, name);
  return data;
}

bool StatOk(const std::string& path, struct stat* st) {
  return !path.empty() && stat(path.c_str(), st) == 0;
}

}  // namespace

bool PosixPlatform::FileExists(const std::string& path) {
  struct stat st;
  return StatOk(path, &st) && S_ISREG(st.st_mode);
}

bool PosixPlatform::DirectoryExists(const std::string& path) {
  struct stat st;
  return StatOk(path, &st) && S_ISDIR(st.st_mode);
}

bool PosixPlatform::PathExists(const std::string& path) {
  struct stat st;
  return !path.empty() && lstat(path.c_str(), &st) == 0;
}

int PosixPlatform::GetFileData(const std::string& path, FileData* data) {
  struct stat st;
  if (path.empty()) return ENOENT;
  if (stat(path.c_str(), &st) != 0) return errno;
  *data = FileDataOf(st, LastComponent(path));
  if (S_ISDIR(st.st_mode)) data->size = 0, data->full_size = 0;
  return 0;
}

namespace {

// One listed name and what it was found to be.
struct Listed {
  uint32_t length;
  unsigned char type;  // d_type
  EntryKind kind = EntryKind::kSkipped;
  FileData data;
  int error = 0;  // why the entry could not be examined
};

// Works out one entry's kind and data. Regular files are the common case: one
// stat relative to the open directory, never following a link. Directories
// need no stat at all. An entry that is gone by the time it is examined is
// simply absent; any other failure (a directory that can be read but not
// searched answers EACCES) leaves the entry unknown, and the listing reports it.
void Classify(int fd, const char* name, Listed* entry) {
  std::string_view view(name, entry->length);
  unsigned char type = entry->type;
  if (view == "." || view == ".." || IsTempName(view)) {
    if (IsTempName(view)) RemoveStaleTempFile(fd, name);  // a crashed run's leftover
    return;
  }
  if (type == DT_DIR) {
    entry->kind = EntryKind::kDirectory;
    entry->data = DirectoryData(view);
    return;
  }
  if (type != DT_REG && type != DT_LNK && type != DT_UNKNOWN) return;  // FIFO, socket, device
  struct stat st;
  if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) entry->error = errno;
    return;
  }
  if (S_ISLNK(st.st_mode)) {
    // A link counts only when it leads to a regular file, with that file's
    // data; links to directories and dangling links are left out, and the
    // stat never opens what it finds (a FIFO stays unopened).
    if (fstatat(fd, name, &st, 0) != 0) {
      if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) entry->error = errno;
      return;
    }
    if (!S_ISREG(st.st_mode)) return;
  }
  if (S_ISREG(st.st_mode)) {
    entry->kind = EntryKind::kFile;
    // No DOS word: it costs a local-time conversion a file (a lock and a
    // time-zone lookup in the C library), and the exact time replaces it.
    entry->data = ListedDataOf(st, view);
  } else if (S_ISDIR(st.st_mode)) {
    entry->kind = EntryKind::kDirectory;
    entry->data = DirectoryData(view);
  }
}

}  // namespace

namespace {

// Reports the entries of the open directory `fd` and closes it. The entries
// are read with getdents64 into a buffer of its own: a DIR stream from
// fdopendir would cost two more system calls a folder (a stat and a flags
// query), which a scan of many small folders feels.
int ListOpenDirectory(int fd, DirVisitor* visitor) {
  // Each entry is worked out and reported as it is read; the first failure
  // to read the listing, else the first entry that could not be examined,
  // is the answer.
  int result = 0;
  int entry_error = 0;
  constexpr size_t kBuffer = 32 * 1024;
  alignas(dirent64) char buffer[kBuffer];
  for (;;) {
    const ssize_t got = getdents64(fd, buffer, kBuffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      result = errno;
      break;
    }
    if (got == 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      Listed listed;
      listed.length = static_cast<uint32_t>(strlen(entry->d_name));
      listed.type = entry->d_type;
      Classify(fd, entry->d_name, &listed);
      visitor->OnEntry(std::string_view(entry->d_name, listed.length), listed.kind, listed.data);
      if (entry_error == 0) entry_error = listed.error;
    }
  }
  close(fd);
  if (result == 0) result = entry_error;
  return result;
}

// Opens the folder `path` for reading its entries; -1 with errno set when it
// cannot.
int OpenFolderListing(const std::string& path) {
  if (path.empty()) {
    errno = ENOENT;
    return -1;
  }
  return OpenRetrying(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

int PosixPlatform::ListDirectory(const std::string& path, DirVisitor* visitor) {
  const int fd = OpenFolderListing(path);
  if (fd < 0) return errno;
  return ListOpenDirectory(fd, visitor);
}

int PosixPlatform::FolderHoldsEntries(const std::string& path, bool* any) {
  *any = false;
  const int fd = OpenFolderListing(path);
  if (fd < 0) return errno;
  int error = 0;
  alignas(dirent64) char buffer[4096];
  while (!*any) {
    const ssize_t got = getdents64(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) error = errno;
      break;
    }
    for (ssize_t at = 0; at < got && !*any;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      *any = name != "." && name != "..";
    }
  }
  close(fd);
  return error;
}

int PosixPlatform::ListDirectoryAt(const std::string& root, const std::string& dir,
                                   DirVisitor* visitor) {
  if (dir.empty()) return ListDirectory(root, visitor);
  // The folder is opened from its parent's descriptor, as opendir would open
  // it (read permission on it, search permission on the parent), so that a
  // folder that can be read but not searched is listed as before.
  std::string_view parent, name_view;
  SplitKey(dir, &parent, &name_view);
  int error = 0;
  int parent_fd = OpenBelowRoot(root, parent, &error);
  if (parent_fd < 0) return error;
  const std::string name(name_view);
  int fd = OpenRetrying(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  return ListOpenDirectory(fd, visitor);
}

}  // namespace kelmot::posix
