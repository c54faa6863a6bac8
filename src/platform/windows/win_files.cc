// Whole files: reading from the start, atomic replacement, writing in place,
// appending, and the lock a run holds on its set file.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/buffered_file.h"
#include "platform/windows/win_internal.h"

namespace kelmot::win {

namespace {

constexpr size_t kBlock = 64 * 1024;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class WinSequentialFile : public BufferedSequentialFile {
 public:
  explicit WinSequentialFile(Handle h) : h_(std::move(h)) {}

 private:
  long ReadSome(char* buf, size_t n, int* error) override {
    DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(h_.get(), buf, want, &got, nullptr)) {
      DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return 0;
      *error = Code(code);
      return -1;
    }
    return static_cast<long>(got);
  }

  Handle h_;
};

DWORD WriteAll(HANDLE h, const char* data, size_t size) {
  while (size > 0) {
    DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, data, want, &written, nullptr)) return GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;  // no progress and no error: do not spin
    data += written;
    size -= written;
  }
  return 0;
}

// Collects appended data in large blocks; a write error shows at the next
// Append or at Commit.
class BufferedWriter {
 public:
  explicit BufferedWriter(Handle h) : h_(std::move(h)) {}
  int Append(std::string_view data) {
    if (!h_.ok()) return Code(error_ != 0 ? error_ : ERROR_INVALID_HANDLE);
    if (error_ != 0) return Code(error_);
    buffer_.append(data);
    if (buffer_.size() >= kBlock) return Flush();
    return 0;
  }
  int Flush() {
    if (error_ == 0 && !buffer_.empty() && h_.ok()) {
      error_ = WriteAll(h_.get(), buffer_.data(), buffer_.size());
    }
    buffer_.clear();
    return Code(error_);
  }
  HANDLE get() const { return h_.get(); }
  bool ok() const { return h_.ok(); }
  DWORD error() const { return error_; }
  void set_error(DWORD error) { error_ = error; }
  Handle Release() { return std::move(h_); }
  void Close() { h_.Reset(); }

 private:
  Handle h_;
  DWORD error_ = 0;
  std::string buffer_;
};

class WinTruncatedFile : public WritableFile {
 public:
  explicit WinTruncatedFile(Handle h) : out_(std::move(h)) {}
  ~WinTruncatedFile() override {
    // Not committed: what was written stays, as with any file written in place.
    out_.Flush();
  }
  int Append(std::string_view data) override { return out_.Append(data); }
  int Commit() override {
    if (!out_.ok()) return Code(out_.error() != 0 ? out_.error() : ERROR_INVALID_HANDLE);
    int error = out_.Flush();
    out_.Close();
    return error;
  }

 private:
  BufferedWriter out_;
};

// Which file a handle has open.
struct FileId {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  bool operator==(const FileId&) const = default;
};

bool IdOf(HANDLE h, FileId* id) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return false;
  *id = FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

// A lock taken by LockFile: the mark of a live file, held through a handle
// that lets everyone else read the file. The process's live locks are listed
// so that an atomic replacement of a locked file can carry the lock over to
// the new file.
class WinFileLock : public FileLock {
 public:
  WinFileLock(Handle h, const FileId& id) : h_(std::move(h)), id_(id) { Live().push_back(this); }
  ~WinFileLock() override {
    std::vector<WinFileLock*>& live = Live();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
  }

  static WinFileLock* Find(const FileId& id) {
    for (WinFileLock* lock : Live()) {
      if (lock->id_ == id) return lock;
    }
    return nullptr;
  }

  // The old file's handle must go before the new file can take its name: a
  // name that any handle holds open cannot be replaced.
  void Release() { h_.Reset(); }
  // Holds the mark of the file `h` has open instead (already marked).
  void Adopt(Handle h, const FileId& id) {
    h_ = std::move(h);
    id_ = id;
  }

 private:
  static std::vector<WinFileLock*>& Live() {
    static std::vector<WinFileLock*>* live = new std::vector<WinFileLock*>;
    return *live;
  }

  Handle h_;
  FileId id_;
};

// Opens `path` as the lock does (read access, everyone may read, write and
// rename it).
Handle OpenForLock(const std::wstring& path) {
  return Handle(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

class WinAtomicFile : public WritableFile {
 public:
  WinAtomicFile(std::wstring target, std::wstring temp, Handle h, int slot, DWORD attributes)
      : target_(std::move(target)),
        temp_(std::move(temp)),
        out_(std::move(h)),
        slot_(slot),
        attributes_(attributes) {}
  ~WinAtomicFile() override {
    if (!done_) Abandon();
    ForgetTempFile(slot_);
  }

  int Append(std::string_view data) override {
    if (done_) return Code(ERROR_INVALID_HANDLE);
    return out_.Append(data);
  }

  int Commit() override {
    if (done_) return Code(ERROR_INVALID_HANDLE);
    done_ = true;
    DWORD error = static_cast<DWORD>(out_.Flush());
    if (error == 0 && !FlushFileBuffers(out_.get())) error = GetLastError();
    if (error == 0 && attributes_ != 0) {
      // The new file keeps the old one's hidden, system and archive bits.
      FILE_BASIC_INFO basic{};
      basic.FileAttributes = attributes_;
      SetFileInformationByHandle(out_.get(), FileBasicInfo, &basic, sizeof basic);
    }
    // A target this process holds locked: the lock goes over to the new
    // file before it takes the name, held through a handle that only reads
    // (a handle that writes would keep readers out of the set file for the
    // rest of the run). The mark moves from the writing handle to that one
    // while the file has its temporary name, which no other run locks.
    WinFileLock* lock = nullptr;
    Handle reader;
    if (error == 0) {
      FileId old_id;
      Handle current = OpenForLock(SystemPath(target_));
      if (current.ok() && IdOf(current.get(), &old_id)) lock = WinFileLock::Find(old_id);
    }
    if (error == 0 && lock != nullptr) {
      reader = OpenForLock(SystemPath(temp_));
      if (!reader.ok()) error = GetLastError();
      if (error == 0) {
        DropMark(out_.get());
        if (!TakeMark(reader.get())) error = GetLastError();
      }
      if (error == 0) lock->Release();  // a name that any handle holds cannot be replaced
    }
    if (error == 0) {
      // A scanner or indexer that has just opened the old file holds its
      // name for a moment: try again briefly.
      for (int attempt = 0;; ++attempt) {
        error = RenameOpenFile(out_.get(), temp_, target_);
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt >= 20) {
          break;
        }
        Sleep(50);
      }
    }
    if (error != 0) {
      reader.Reset();
      if (lock != nullptr) Relock(lock);
      Abandon();
      return Code(error);
    }
    ForgetTempFile(slot_);
    slot_ = -1;
    out_.Close();
    FileId new_id;
    // The file is told by its name now: a handle opened under the temporary
    // name may not tell its volume any more.
    if (lock != nullptr) {
      Handle named = OpenForLock(SystemPath(target_));
      if (!named.ok() || !IdOf(named.get(), &new_id)) IdOf(reader.get(), &new_id);
      lock->Adopt(std::move(reader), new_id);
    }
    return 0;
  }

 private:
  // The rename failed: the old file keeps its name and gets its lock back.
  void Relock(WinFileLock* lock) {
    Handle h = OpenForLock(SystemPath(target_));
    FileId id;
    if (h.ok() && TakeMark(h.get()) && IdOf(h.get(), &id)) lock->Adopt(std::move(h), id);
  }

  void Abandon() {
    done_ = true;
    if (!out_.ok()) return;
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    bool marked = SetFileInformationByHandle(out_.get(), FileDispositionInfo, &disposition,
                                             sizeof disposition);
    out_.Close();
    if (!marked) DeleteFileW(SystemPath(temp_).c_str());
  }

  std::wstring target_;
  std::wstring temp_;
  BufferedWriter out_;
  int slot_;
  DWORD attributes_;
  bool done_ = false;
};

// Opens the existing file `path` for reading; only a file on a disk (no
// device, pipe or console: such a file given as a set or settings file could
// be read forever).
Handle OpenDiskFile(const std::string& path, DWORD* error) {
  if (path.empty()) {
    *error = ERROR_FILE_NOT_FOUND;
    return Handle();
  }
  Handle h(CreateFileW(SystemPath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!h.ok()) {
    *error = GetLastError();
    return h;
  }
  if (GetFileType(h.get()) != FILE_TYPE_DISK) {
    *error = ERROR_BAD_FILE_TYPE;
    return Handle();
  }
  return h;
}

// The full path of the file `path` leads to (a link followed).
std::wstring FinalPath(const std::wstring& path) {
  Handle h(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.ok()) return path;
  std::wstring final(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h.get(), final.data(), static_cast<DWORD>(final.size()), 0);
  if (n >= final.size()) {
    final.resize(n + 1);
    n = GetFinalPathNameByHandleW(h.get(), final.data(), static_cast<DWORD>(final.size()), 0);
  }
  if (n == 0 || n >= final.size()) return path;
  final.resize(n);
  return final;
}

}  // namespace

std::unique_ptr<SequentialFile> WindowsPlatform::OpenRead(const std::string& path, int* error) {
  DWORD code = 0;
  Handle h = OpenDiskFile(path, &code);
  if (!h.ok()) {
    *error = Code(code);
    return nullptr;
  }
  return std::make_unique<WinSequentialFile>(std::move(h));
}

std::unique_ptr<WritableFile> WindowsPlatform::NewAtomicFile(const std::string& path, int* error) {
  if (path.empty()) {
    *error = Code(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  std::wstring target = SystemPath(path);
  DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // Replace the file the link leads to and keep the link itself.
    target = FinalPath(target);
    attributes = GetFileAttributesW(target.c_str());
  }
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    // A read-only file is not replaced, as it would not be overwritten in
    // place either; nor is a folder.
    if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) {
      *error = Code(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    attributes &= FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  } else {
    attributes = 0;
  }
  std::wstring temp;
  int slot = -1;
  DWORD code = 0;
  Handle h = CreateTempFile(FolderOf(target), 0, &temp, &slot, &code);
  if (!h.ok()) {
    *error = Code(code);
    return nullptr;
  }
  return std::make_unique<WinAtomicFile>(std::move(target), std::move(temp), std::move(h), slot,
                                         attributes);
}

std::unique_ptr<WritableFile> WindowsPlatform::NewTruncatedFile(const std::string& path,
                                                                int* error) {
  // Opened, then emptied: creating over an existing hidden file would be refused.
  Handle h(CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.ok() || !SetEndOfFile(h.get())) {
    *error = Code(GetLastError());
    return nullptr;
  }
  return std::make_unique<WinTruncatedFile>(std::move(h));
}

int WindowsPlatform::AppendToFile(const std::string& path, std::string_view data, bool create) {
  // Append access alone: every write goes to the end, also when another run
  // appends to the same log.
  Handle h(CreateFileW(SystemPath(path).c_str(),
                       create ? GENERIC_WRITE : (FILE_APPEND_DATA | SYNCHRONIZE),
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.ok()) return Code(GetLastError());
  if (create && !SetEndOfFile(h.get())) return Code(GetLastError());
  return Code(WriteAll(h.get(), data.data(), data.size()));
}

std::unique_ptr<FileLock> WindowsPlatform::LockFile(const std::string& path, bool* busy,
                                                    int* error) {
  *busy = false;
  DWORD code = 0;
  Handle h = OpenDiskFile(path, &code);
  if (!h.ok()) {
    *error = Code(code);
    return nullptr;
  }
  if (!TakeMark(h.get())) {
    code = GetLastError();
    *busy = code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING;
    *error = Code(code);
    return nullptr;
  }
  FileId id;
  if (!IdOf(h.get(), &id)) {
    *error = Code(GetLastError());
    return nullptr;
  }
  return std::make_unique<WinFileLock>(std::move(h), id);
}

std::string WindowsPlatform::ResolvedPath(const std::string& path) {
  if (path.empty()) return path;
  std::wstring wide = Widen(path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  const bool trailing = wide.back() == L'\\';
  // GetFullPathNameW makes the path full and takes "." and ".." out by text;
  // the longest part that exists then has its links resolved.
  DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  std::wstring rest;
  std::wstring head = full;
  for (;;) {
    while (head.size() > 3 && head.back() == L'\\') head.pop_back();
    if (GetFileAttributesW(SystemPath(head).c_str()) != INVALID_FILE_ATTRIBUTES) break;
    size_t cut = head.rfind(L'\\');
    if (cut == std::wstring::npos || cut < 2) return path;
    rest.insert(0, head.substr(cut));
    head.erase(cut);
  }
  std::wstring resolved = FinalPath(SystemPath(head));
  if (resolved.starts_with(L"\\\\?\\UNC\\")) {
    resolved = L"\\\\" + resolved.substr(8);
  } else if (resolved.starts_with(L"\\\\?\\")) {
    resolved = resolved.substr(4);
  }
  while (!resolved.empty() && resolved.back() == L'\\') resolved.pop_back();
  resolved += rest;
  if (trailing) resolved.push_back(L'\\');
  return Narrow(resolved);
}

}  // namespace kelmot::win
