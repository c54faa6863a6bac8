// Copying one file below two roots.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform/posix/posix_internal.h"

namespace kelmot::posix {

namespace {

constexpr size_t kCopyBuffer = 1024 * 1024;
// Progress is reported after each chunk: small enough to be reported several
// times a second on a slow disk, large enough to cost nothing.
constexpr off_t kChunk = 16 * 1024 * 1024;

// Codes with which copy_file_range says it cannot serve this pair of files
// (another file system, an old kernel, a special file); plain reads and
// writes can.
bool CopyRangeUnsupported(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
         error == ENOTSUP || error == EBADF || error == EPERM || error == ETXTBSY;
}

// Copies the bytes from `offset` to `end` of `in` to the same place in `out`,
// by the fastest means the file systems allow. `size` is the whole file's, for
// progress. 0, ESTALE when the source ended before `end`, or an errno value.
int CopyRange(int in, int out, off_t offset, off_t end, off_t size,
              const Platform::CopyProgress& progress) {
  while (offset < end) {
    loff_t in_offset = offset;
    loff_t out_offset = offset;
    ssize_t n = copy_file_range(in, &in_offset, out, &out_offset,
                                static_cast<size_t>(std::min(kChunk, end - offset)), 0);
    if (n > 0) {
      offset += n;
      if (progress && offset < size) progress(offset);
      continue;
    }
    if (n == 0) break;  // nothing before the known end: let plain reads find out why
    if (errno == EINTR) continue;
    if (!CopyRangeUnsupported(errno)) return errno;
    break;
  }
  if (offset >= end) return 0;

  // One buffer for each thread that copies, made on first need.
  thread_local std::unique_ptr<char[]> buffer;
  if (!buffer) buffer = std::make_unique<char[]>(kCopyBuffer);
  off_t reported = offset;
  while (offset < end) {
    size_t want = static_cast<size_t>(std::min<off_t>(kCopyBuffer, end - offset));
    ssize_t n = pread(in, buffer.get(), want, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return ESTALE;  // the file is shorter than it was
    int error = PWriteAll(out, buffer.get(), static_cast<size_t>(n), offset);
    if (error != 0) return error;
    offset += n;
    if (progress && offset < size && offset - reported >= kChunk) {
      progress(offset);
      reported = offset;
    }
  }
  return 0;
}

// Copies exactly `size` bytes of `in` into the empty file `out`, by the
// fastest means the file systems allow; when `sparse` (the source has fewer
// blocks than its length needs), its holes stay holes in the copy. 0, ESTALE
// when the source ended before `size` bytes, or an errno value.
int CopyData(int in, int out, dev_t device, off_t size, bool sparse,
             const Platform::CopyProgress& progress) {
  if (size == 0) return 0;
  // A clone shares the blocks and copies nothing (btrfs, XFS); it either
  // succeeds whole or changes nothing, and a source that changed meanwhile is
  // caught by the check after the copy. A file system that cannot clone says
  // so once: the ioctl is not tried again for files on it (by this thread).
  thread_local dev_t no_clone_device = 0;
  thread_local bool no_clone_known = false;
  if (!(no_clone_known && no_clone_device == device)) {
    if (ioctl(out, FICLONE, in) == 0) return 0;
    if (errno == EOPNOTSUPP || errno == ENOTTY || errno == EXDEV || errno == EINVAL) {
      no_clone_device = device;
      no_clone_known = true;
    }
  }

  if (!sparse) return CopyRange(in, out, 0, size, size, progress);

  // Only the data regions are copied; the holes between them stay holes, as
  // the copy has the full length from the start. A region that reads as
  // zeros but is allocated is copied as it is.
  if (ftruncate(out, size) != 0) return errno;
  off_t offset = 0;
  while (offset < size) {
    const off_t data = lseek(in, offset, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) return 0;  // nothing but a hole up to the end
      // The file system cannot tell its holes: the rest is copied whole.
      if (errno == EINVAL || errno == EOPNOTSUPP)
        return CopyRange(in, out, offset, size, size, progress);
      return errno;
    }
    if (data >= size) return 0;
    off_t hole = lseek(in, data, SEEK_HOLE);
    if (hole < 0) return errno;
    hole = std::min(hole, size);
    if (int error = CopyRange(in, out, data, hole, size, progress)) return error;
    offset = hole;
  }
  return 0;
}

// Gives `out` the extended attributes of the `user.` namespace that `in`
// carries, as cp -a does (the other namespaces hold the system's own data or
// need privileges; access-control lists go with the access rights). A target
// file system without such attributes takes the copy without them. 0 or an
// errno value.
int CopyUserAttributes(int in, int out) {
  std::string names;
  for (;;) {
    ssize_t size = flistxattr(in, nullptr, 0);
    if (size <= 0) return size == 0 || errno == ENOTSUP || errno == EOPNOTSUPP ? 0 : errno;
    names.resize(static_cast<size_t>(size));
    size = flistxattr(in, names.data(), names.size());
    if (size >= 0) {
      names.resize(static_cast<size_t>(size));
      break;
    }
    if (errno != ERANGE) return errno;  // ERANGE: grew between the two calls
  }
  std::string value;
  for (size_t at = 0; at < names.size();) {
    const char* name = names.c_str() + at;
    at += std::strlen(name) + 1;
    if (std::strncmp(name, "user.", 5) != 0) continue;
    ssize_t size = fgetxattr(in, name, nullptr, 0);
    if (size >= 0) {
      value.resize(static_cast<size_t>(size));
      size = fgetxattr(in, name, value.data(), value.size());
    }
    if (size < 0) {
      if (errno == ENODATA) continue;  // removed meanwhile (the ctime check tells)
      return errno;
    }
    if (fsetxattr(out, name, value.data(), static_cast<size_t>(size), 0) != 0) {
      if (errno == ENOTSUP || errno == EOPNOTSUPP) return 0;
      return errno;
    }
  }
  return 0;
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Opens the source root+key for reading: its folders resolved without
// following links; the file itself may be a link to a regular file (it is
// listed so). O_NONBLOCK: opening a FIFO must not wait for a writer (it is
// refused by the caller).
int OpenSource(const std::string& root, std::string_view key, int* error) {
  std::string_view dir, name;
  SplitKey(key, &dir, &name);
  int dirfd = OpenBelowRoot(root, dir, error);
  if (dirfd < 0) return -1;
  std::string leaf(name);
  int fd = OpenRetrying(dirfd, leaf.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) *error = errno;
  return fd;
}

// Writes the copy into the folder `dirfd` under a temporary name and renames
// it over `name`. The temporary file stays locked until it is renamed or
// removed, so that no listing takes it for a leftover.
int WriteCopy(int in, const struct stat& st, int dirfd, const std::string& name,
              const Platform::CopyProgress& progress) {
  // Each copy is not flushed to disk (fsync) on its own: that would make a
  // backup of many small files far slower. Before the set file records
  // copies, the file systems they went to are flushed whole (WriteTargets).
  std::string temp;
  int slot = -1;
  int error = 0;
  int out = CreateTempFileAt(dirfd, &temp, &slot, &error);
  if (out < 0) return error;
  // Fewer 512-byte blocks than the length needs: the file has holes.
  const bool sparse = st.st_blocks < (st.st_size + 511) / 512;
  error = CopyData(in, out, st.st_dev, st.st_size, sparse, progress);
  if (error == 0) error = CopyUserAttributes(in, out);
  // The source must be what it was when the copy began: a file rewritten,
  // grown or cut meanwhile would be recorded as something it is not.
  struct stat after;
  if (error == 0 && fstat(in, &after) != 0) error = errno;
  if (error == 0 && (after.st_size != st.st_size || !SameTime(after.st_mtim, st.st_mtim) ||
                     !SameTime(after.st_ctim, st.st_ctim))) {
    error = ESTALE;
  }
  // Permission bits without set-user-ID and set-group-ID: the copy belongs to
  // whoever runs the program, and such a bit would then grant that user's rights.
  if (error == 0 && fchmod(out, st.st_mode & 0777) != 0) error = errno;
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (error == 0 && futimens(out, times) != 0) error = errno;
  // Renamed while still open and locked; then closed.
  if (error == 0 && renameat(dirfd, temp.c_str(), dirfd, name.c_str()) != 0) error = errno;
  if (error != 0) unlinkat(dirfd, temp.c_str(), 0);
  ForgetTempFile(slot);
  int close_error = CloseFd(out);
  return error != 0 ? error : close_error;
}

// True when the source is still what the scan saw: its exact time and size
// when the scan's data has them, else the classic fields.
bool Unchanged(const struct stat& st, const FileData& expect) {
  if (expect.exact)
    return ExactTimeOf(st.st_mtim) == expect.exact_time && st.st_size == expect.full_size;
  return DosTimeOf(st.st_mtim.tv_sec) == expect.time &&
         static_cast<int32_t>(static_cast<uint32_t>(st.st_size)) == expect.size;
}

}  // namespace

int PosixPlatform::CopyFileAt(const std::string& from_root, const std::string& to_root,
                              const std::string& key, const FileData* expect,
                              const CopyProgress& progress) {
  int error = 0;
  int in = OpenSource(from_root, key, &error);
  if (in < 0) return error;
  struct stat st;
  if (fstat(in, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  } else if (expect != nullptr && !Unchanged(st, *expect)) {
    error = ESTALE;  // changed since the scan: the record would not match the copy
  }
  if (error == 0) {
    std::string_view dir, name;
    SplitKey(key, &dir, &name);
    int dirfd = OpenBelowRoot(to_root, dir, &error);
    if (dirfd >= 0) error = WriteCopy(in, st, dirfd, std::string(name), progress);
  }
  close(in);
  return error;
}

}  // namespace kelmot::posix
