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

FileData FileDataOf(const struct stat& st, std::string_view name) {
  FileData data;
  data.time = DosTimeOf(st.st_mtim.tv_sec);
  data.size = static_cast<int32_t>(static_cast<uint32_t>(st.st_size));
  data.attr = AttrOf(st.st_mode, name);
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
  if (S_ISDIR(st.st_mode)) data->size = 0;
  return 0;
}

int PosixPlatform::ListDirectory(const std::string& path, DirVisitor* visitor) {
  if (path.empty()) return ENOENT;
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    int error = errno;
    close(fd);
    return error;
  }
  const FileData none;
  int result = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      result = errno;
      break;
    }
    std::string_view name(entry->d_name);
    if (name == "." || name == ".." || IsTempName(name)) {
      visitor->OnEntry(name, EntryKind::kSkipped, none);
      continue;
    }
    unsigned char type = entry->d_type;
    // Regular files are the common case: one stat relative to the open
    // directory, never following a link. Directories need no stat at all.
    if (type == DT_DIR) {
      visitor->OnEntry(name, EntryKind::kDirectory, DirectoryData(name));
      continue;
    }
    if (type != DT_REG && type != DT_LNK && type != DT_UNKNOWN) {
      visitor->OnEntry(name, EntryKind::kSkipped, none);  // FIFO, socket, device
      continue;
    }
    struct stat st;
    if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      visitor->OnEntry(name, EntryKind::kSkipped, none);  // gone meanwhile
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      // A link counts only when it leads to a regular file, with that file's
      // data; links to directories and dangling links are left out, and the
      // stat never opens what it finds (a FIFO stays unopened).
      if (fstatat(fd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) {
        visitor->OnEntry(name, EntryKind::kSkipped, none);
        continue;
      }
    }
    if (S_ISREG(st.st_mode)) {
      visitor->OnEntry(name, EntryKind::kFile, FileDataOf(st, name));
    } else if (S_ISDIR(st.st_mode)) {
      visitor->OnEntry(name, EntryKind::kDirectory, DirectoryData(name));
    } else {
      visitor->OnEntry(name, EntryKind::kSkipped, none);
    }
  }
  closedir(dir);  // closes fd too
  return result;
}

}  // namespace kelmot::posix
