// Copying one file below two roots.
#include <algorithm>
#include <memory>
#include <string>

#include "platform/windows/win_internal.h"

namespace kelmot::win {

namespace {

constexpr DWORD kCopyBuffer = 1024 * 1024;
// Progress is reported after each chunk: small enough to be reported several
// times a second on a slow disk, large enough to cost nothing.
constexpr int64_t kChunk = 16 * 1024 * 1024;

// What tells that a source changed: its size, its last-write time and the
// time of its last change of any kind.
struct Stamp {
  int64_t size = 0;
  int64_t write_time = 0;
  int64_t change_time = 0;
  DWORD attributes = 0;
};

DWORD StampOf(HANDLE h, Stamp* stamp) {
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
    return GetLastError();
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h, &size)) return GetLastError();
  stamp->size = size.QuadPart;
  stamp->write_time = basic.LastWriteTime.QuadPart;
  stamp->change_time = basic.ChangeTime.QuadPart;
  stamp->attributes = basic.FileAttributes;
  return 0;
}

FILETIME FileTimeOf(int64_t value) {
  FILETIME t;
  t.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) & 0xFFFFFFFFu);
  t.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) >> 32);
  return t;
}

// Copies the bytes [from, to) of `in` to the same place in `out`, with
// progress reported as the offset reached short of `size`. 0, kStaleCode when
// the source ends before `to`, or the system's code.
DWORD CopyRange(HANDLE in, HANDLE out, int64_t from, int64_t to, int64_t size, int64_t* reported,
                const Platform::CopyProgress& progress) {
  LARGE_INTEGER at;
  at.QuadPart = from;
  if (!SetFilePointerEx(in, at, nullptr, FILE_BEGIN) ||
      !SetFilePointerEx(out, at, nullptr, FILE_BEGIN)) {
    return GetLastError();
  }
  const DWORD buffer_size =
      static_cast<DWORD>(std::min<int64_t>(kCopyBuffer, std::max<int64_t>(to - from, 4096)));
  std::unique_ptr<char[]> buffer(new char[buffer_size]);
  int64_t offset = from;
  while (offset < to) {
    DWORD want = static_cast<DWORD>(std::min<int64_t>(buffer_size, to - offset));
    DWORD got = 0;
    if (!ReadFile(in, buffer.get(), want, &got, nullptr)) return GetLastError();
    if (got == 0) return kStaleCode;  // the file is shorter than it was
    DWORD done = 0;
    while (done < got) {
      DWORD written = 0;
      if (!WriteFile(out, buffer.get() + done, got - done, &written, nullptr)) {
        return GetLastError();
      }
      if (written == 0) return ERROR_WRITE_FAULT;  // no progress and no error: do not spin
      done += written;
    }
    offset += got;
    if (progress && offset < size && offset - *reported >= kChunk) {
      progress(offset);
      *reported = offset;
    }
  }
  return 0;
}

// Writes the copy of `in` into the folder of `walk` under a temporary name,
// gives it the source's last-write time and attribute word, and renames it
// over `name`. On failure the temporary file is removed.
DWORD WriteCopy(HANDLE in, const Stamp& stamp, const FolderWalk& walk, const std::wstring& name,
                const Platform::CopyProgress& progress) {
  // Each copy is flushed to disk before it takes its name, on the thread that
  // made it: the set file records it only afterwards, and a power cut must not
  // leave a recorded copy whose data never reached the disk. (The system has
  // no call that flushes one volume's data without administrator rights.)
  std::wstring temp;
  int slot = -1;
  DWORD error = 0;
  Handle out = CreateTempFile(walk.path(), 0, &temp, &slot, &error);
  if (!out.ok()) return error;
  error = CopyFileData(in, out.get(), stamp.size,
                       (stamp.attributes & FILE_ATTRIBUTE_SPARSE_FILE) != 0, progress);
  // The source must be what it was when the copy began: a file rewritten,
  // grown or cut meanwhile would be recorded as something it is not.
  Stamp after;
  if (error == 0) error = StampOf(in, &after);
  if (error == 0 && (after.size != stamp.size || after.write_time != stamp.write_time ||
                     after.change_time != stamp.change_time)) {
    error = kStaleCode;
  }
  constexpr DWORD kCopied = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                            FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD attributes = stamp.attributes & kCopied;
  if (error == 0) {
    // The read-only bit comes last, once the name is taken.
    FILE_BASIC_INFO basic{};
    basic.LastWriteTime.QuadPart = stamp.write_time;
    basic.FileAttributes = attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(out.get(), FileBasicInfo, &basic, sizeof basic)) {
      error = GetLastError();
    }
  }
  if (error == 0 && !FlushFileBuffers(out.get())) error = GetLastError();
  if (error == 0) error = RenameOpenFile(out.get(), temp, walk.path() + name);
  if (error != 0) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(out.get(), FileDispositionInfo, &disposition,
                                    sizeof disposition)) {
      out.Reset();
      DeleteFileW(SystemPath(temp).c_str());
    }
    out.Reset();
    ForgetTempFile(slot);
    return error;
  }
  ForgetTempFile(slot);  // the temporary name is gone
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = attributes;
    SetFileInformationByHandle(out.get(), FileBasicInfo, &basic, sizeof basic);
  }
  FILETIME write_time = FileTimeOf(stamp.write_time);
  SetFileTime(out.get(), nullptr, nullptr, &write_time);  // once more, after the rename
  return 0;
}

// Every copy is on disk before CopyFileAt answers: there is nothing left to
// flush before a save.
class FlushedTargets : public WriteTargets {
 public:
  int Add(const std::string&) override { return 0; }
  int Sync(int) override { return 0; }
};

}  // namespace

DWORD QueryAllocatedRanges(HANDLE file, int64_t offset, int64_t length,
                           FILE_ALLOCATED_RANGE_BUFFER* ranges, DWORD capacity, DWORD* count) {
  FILE_ALLOCATED_RANGE_BUFFER query{};
  query.FileOffset.QuadPart = offset;
  query.Length.QuadPart = length;
  DWORD bytes = 0;
  DWORD error = 0;
  if (!DeviceIoControl(file, FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query, ranges,
                       capacity * sizeof *ranges, &bytes, nullptr)) {
    error = GetLastError();
  }
  *count = error == 0 || error == ERROR_MORE_DATA ? bytes / sizeof *ranges : 0;
  return error;
}

DWORD CopyFileData(HANDLE in, HANDLE out, int64_t size, bool sparse,
                   const Platform::CopyProgress& progress, const AllocatedRangeQuery& query) {
  if (size == 0) return 0;
  int64_t reported = 0;
  DWORD n = 0;
  // A volume without sparse files (FAT) takes the whole data.
  if (!sparse || !DeviceIoControl(out, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &n, nullptr)) {
    return CopyRange(in, out, 0, size, size, &reported, progress);
  }
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  if (!SetFileInformationByHandle(out, FileEndOfFileInfo, &end, sizeof end)) {
    return GetLastError();
  }
  FILE_ALLOCATED_RANGE_BUFFER ranges[64];
  int64_t offset = 0;
  while (offset < size) {
    DWORD count = 0;
    const DWORD error = query(in, offset, size - offset, ranges, 64, &count);
    if (error != 0 && error != ERROR_MORE_DATA) {
      // The source's volume cannot tell its ranges: the rest is copied whole.
      return CopyRange(in, out, offset, size, size, &reported, progress);
    }
    if (count == 0) return 0;  // nothing but unallocated space up to the end
    const int64_t before = offset;
    for (DWORD i = 0; i < count; ++i) {
      const int64_t from = std::max(ranges[i].FileOffset.QuadPart, offset);
      const int64_t to = std::min(ranges[i].FileOffset.QuadPart + ranges[i].Length.QuadPart, size);
      if (from >= to) continue;
      if (DWORD copy_error = CopyRange(in, out, from, to, size, &reported, progress)) {
        return copy_error;
      }
      offset = to;
    }
    if (error == 0) return 0;
    // An answer that does not move on would be asked again for ever.
    if (offset == before) return CopyRange(in, out, offset, size, size, &reported, progress);
  }
  return 0;
}

std::unique_ptr<WriteTargets> WindowsPlatform::NewWriteTargets() {
  return std::make_unique<FlushedTargets>();
}

int WindowsPlatform::CopyFileAt(const std::string& from_root, const std::string& to_root,
                                const std::string& key, const FileData* expect,
                                const CopyProgress& progress) {
  std::string_view dir, name;
  SplitKey(key, &dir, &name);
  FolderWalk from(from_root, dir);
  if (from.error() != 0) return Code(from.error());
  const std::wstring leaf = Widen(name);
  // A link to a file in the last place stands for that file, as the listing
  // reports it. Shared for writing and deletion: a file in use is copied,
  // and the checks below tell whether it changed meanwhile.
  Handle in(CreateFileW(SystemPath(from.path() + leaf).c_str(), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS,
                        nullptr));
  if (!in.ok()) return Code(GetLastError());
  Stamp stamp;
  DWORD error = StampOf(in.get(), &stamp);
  if (error != 0) return Code(error);
  if (stamp.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
    return Code(ERROR_ACCESS_DENIED);
  }
  const bool changed =
      expect != nullptr &&
      (expect->exact
           ? ExactTimeOf(stamp.write_time) != expect->exact_time || stamp.size != expect->full_size
           : DosTimeOf(FileTimeOf(stamp.write_time)) != expect->time ||
                 static_cast<int32_t>(static_cast<uint32_t>(stamp.size)) != expect->size);
  if (changed) {
    return Code(kStaleCode);  // changed since the scan: the record would not match the copy
  }
  FolderWalk to(to_root, dir);
  if (to.error() != 0) return Code(to.error());
  // A read-only target is not replaced, as the system's copy refuses it too.
  DWORD target = GetFileAttributesW(SystemPath(to.path() + leaf).c_str());
  if (target != INVALID_FILE_ATTRIBUTES && (target & FILE_ATTRIBUTE_READONLY) &&
      (target & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return Code(ERROR_ACCESS_DENIED);
  }
  if (target != INVALID_FILE_ATTRIBUTES && (target & FILE_ATTRIBUTE_DIRECTORY)) {
    return Code(ERROR_ACCESS_DENIED);
  }
  return Code(WriteCopy(in.get(), stamp, to, leaf, progress));
}

}  // namespace kelmot::win
