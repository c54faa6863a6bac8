// Changes to files: copy, delete, attribute word, directory creation.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/posix/posix_internal.h"

namespace kelmot::posix {

namespace {

constexpr size_t kCopyBuffer = 1024 * 1024;

// Codes with which copy_file_range says it cannot serve this pair of files
// (another file system, an old kernel, a special file); plain reads and
// writes can.
bool CopyRangeUnsupported(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
         error == ENOTSUP || error == EBADF || error == EPERM || error == ETXTBSY;
}

// Copies the whole content of `in` into the empty file `out`, by the fastest
// means the file systems allow. 0 or an errno value.
int CopyData(int in, int out, dev_t device, off_t size) {
  if (size == 0) return 0;
  // A clone shares the blocks and copies nothing (btrfs, XFS); it either
  // succeeds whole or changes nothing. A file system that cannot clone says so
  // once: the ioctl is not tried again for files on it.
  static dev_t no_clone_device = 0;
  static bool no_clone_known = false;
  if (!(no_clone_known && no_clone_device == device)) {
    if (ioctl(out, FICLONE, in) == 0) return 0;
    if (errno == EOPNOTSUPP || errno == ENOTTY || errno == EXDEV || errno == EINVAL) {
      no_clone_device = device;
      no_clone_known = true;
    }
  }

  off_t offset = 0;
  for (;;) {
    loff_t in_offset = offset;
    loff_t out_offset = offset;
    ssize_t n = copy_file_range(in, &in_offset, out, &out_offset, 1 << 30, 0);
    if (n > 0) {
      offset += n;
      // The size the file had when it was opened is what is copied (and what
      // its record says); no call is spent on learning that the end came.
      if (offset >= size) return 0;
      continue;
    }
    if (n == 0) {
      if (offset >= size) return 0;
      break;  // nothing before the known end: let plain reads find out why
    }
    if (errno == EINTR) continue;
    if (!CopyRangeUnsupported(errno)) return errno;
    break;
  }

  // One buffer for the whole process, made on first need.
  static std::unique_ptr<char[]> buffer;
  if (!buffer) buffer = std::make_unique<char[]>(kCopyBuffer);
  for (;;) {
    ssize_t n = pread(in, buffer.get(), kCopyBuffer, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    int error = PWriteAll(out, buffer.get(), static_cast<size_t>(n), offset);
    if (error != 0) return error;
    offset += n;
  }
}

}  // namespace

int PosixPlatform::CopyFile(const std::string& from, const std::string& to,
                            const FileData* expect) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer (it is refused below).
  int in;
  do {
    in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (in < 0 && errno == EINTR);
  if (in < 0) return errno;
  struct stat st;
  int error = 0;
  if (fstat(in, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  } else if (expect != nullptr &&
             (DosTimeOf(st.st_mtim.tv_sec) != expect->time ||
              static_cast<int32_t>(static_cast<uint32_t>(st.st_size)) != expect->size)) {
    error = ESTALE;  // changed since the scan: the record would not match the copy
  }
  if (error != 0) {
    close(in);
    return error;
  }

  // The copy is made under a temporary name beside the target and renamed over
  // it only when complete, so the target is either the old file or the whole
  // new one. Each copy is not flushed to disk (fsync), as cp and rsync do not
  // either: it would make a backup of many small files far slower, and the
  // set file, which records what was copied, is flushed when it is saved.
  std::string temp;
  int out = CreateTempFile(DirectoryPart(to), &temp, &error);
  if (out < 0) {
    close(in);
    return error;
  }
  error = CopyData(in, out, st.st_dev, st.st_size);
  // Permission bits without set-user-ID and set-group-ID: the copy belongs to
  // whoever runs the program, and such a bit would then grant that user's rights.
  if (error == 0 && fchmod(out, st.st_mode & 0777) != 0) error = errno;
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (error == 0 && futimens(out, times) != 0) error = errno;
  close(in);
  int close_error = CloseFd(out);
  if (error == 0) error = close_error;
  if (error == 0 && rename(temp.c_str(), to.c_str()) != 0) error = errno;
  if (error != 0) unlink(temp.c_str());
  return error;
}

int PosixPlatform::DeleteFile(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno;
  // Read-only files are protected from deletion, as on Windows.
  if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return EACCES;
  if (unlink(path.c_str()) != 0) return errno;
  return 0;
}

int PosixPlatform::SetAttributes(const std::string& path, uint32_t attr) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno;
  mode_t mode = st.st_mode & 07777;
  mode_t wanted = (attr & kAttrReadOnly) ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
  if (wanted != mode && chmod(path.c_str(), wanted) != 0) return errno;
  return 0;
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
    if (dir[i] == '/' && dir[i - 1] != '/') mkdir(dir.substr(0, i).c_str(), 0777);
  }
  mkdir(dir.c_str(), 0777);
}

}  // namespace kelmot::posix
