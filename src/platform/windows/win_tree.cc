// Folders below a root, walked without following junctions or symbolic links,
// and the changes made there: folders, attribute words, deletions.
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/win_internal.h"

namespace kelmot::win {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens a folder to hold it: without FILE_SHARE_DELETE, so that nobody can
// rename or remove it (or a folder above it) while it is held. Listing
// access takes part in the sharing rules; where the user may not list the
// folder, it is opened for its attributes alone, which still lets it be checked.
Handle OpenFolder(const std::wstring& path, bool follow) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  const std::wstring system = SystemPath(path);
  Handle h(CreateFileW(system.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr));
  if (!h.ok() && GetLastError() == ERROR_ACCESS_DENIED) {
    h = Handle(CreateFileW(system.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           flags, nullptr));
  }
  return h;
}

// The code for an open handle that must be a real folder: 0, kLinkCode or
// ERROR_DIRECTORY.
DWORD CheckFolder(HANDLE h, bool link_allowed) {
  HandleInfo info;
  DWORD error = QueryHandleInfo(h, &info);
  if (error != 0) return error;
  if (!link_allowed && IsLinkReparse(info.attributes, info.tag)) return kLinkCode;
  if ((info.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ERROR_DIRECTORY;
  return 0;
}

// Opens the entry `key` below `root` for a change to the entry itself (a link
// is opened as the link), its folders opened one by one on the way. *info
// receives its attributes; on failure *code is the error.
Handle OpenEntry(const std::string& root, const std::string& key, DWORD access, HandleInfo* info,
                 int* code) {
  std::string_view dir, name;
  SplitKey(key, &dir, &name);
  FolderWalk walk(root, dir);
  if (walk.error() != 0) {
    *code = Code(walk.error());
    return Handle();
  }
  std::wstring path = SystemPath(walk.path() + Widen(name));
  Handle h(CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr));
  DWORD error = h.ok() ? QueryHandleInfo(h.get(), info) : GetLastError();
  if (error != 0) h.Reset();
  *code = Code(error);
  return h;
}

}  // namespace

FolderWalk::FolderWalk(const std::string& root, std::string_view dir, bool create) {
  std::wstring base = TrimFolder(Widen(root));
  if (base.empty()) base = L".";
  Handle h = OpenFolder(base, /*follow=*/true);
  if (!h.ok()) {
    error_ = GetLastError();
    return;
  }
  error_ = CheckFolder(h.get(), /*link_allowed=*/true);
  if (error_ != 0) return;
  held_.push_back(std::move(h));
  path_ = base;
  if (!IsSlash(path_.back())) path_ += L'\\';
  for (const std::wstring& part : KeyParts(dir)) {
    error_ = Step(part, create);
    if (error_ != 0) return;
  }
}

DWORD FolderWalk::Step(const std::wstring& name, bool create) {
  std::wstring path = path_ + name;
  Handle h = OpenFolder(path, /*follow=*/false);
  if (!h.ok()) {
    DWORD error = GetLastError();
    if (!create || (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)) return error;
    // Another thread may make the same folder meanwhile: both succeed.
    if (!CreateDirectoryW(SystemPath(path).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      return GetLastError();
    }
    h = OpenFolder(path, /*follow=*/false);
    if (!h.ok()) return GetLastError();
  }
  DWORD error = CheckFolder(h.get(), /*link_allowed=*/false);
  if (error != 0) return error;
  held_.push_back(std::move(h));
  path_ = path + L'\\';
  return 0;
}

void WindowsPlatform::EnsureDirectoryPath(const std::string& path) {
  std::wstring dir = TrimFolder(Widen(path));
  if (dir.empty()) return;
  if (DirectoryExists(path)) return;
  // From the top down; a level that exists, or cannot be made (a drive, a
  // server's name), fails and is passed over.
  for (size_t i = 1; i < dir.size(); ++i) {
    if (!IsSlash(dir[i]) || IsSlash(dir[i - 1]) || dir[i - 1] == L':') continue;
    CreateDirectoryW(SystemPath(dir.substr(0, i)).c_str(), nullptr);
  }
  CreateDirectoryW(SystemPath(dir).c_str(), nullptr);
}

std::string WindowsPlatform::ChangeErrorText(int code) {
  const DWORD error = static_cast<DWORD>(code);
  if (error == kLinkCode) {
    return "A junction or symbolic link stands where a folder is needed; it is not followed";
  }
  if (error == kStaleCode) return "The file changed since it was scanned or while it was copied";
  if (error == kUnsafeKeyCode) return "The name could reach outside its folder; it is not used";
  return ErrorText(code);
}

int WindowsPlatform::MakeRoot(const std::string& root, const std::string&) {
  // A folder made here takes the access rights its parent hands down, as
  // every new folder on Windows does.
  std::wstring path = TrimFolder(Widen(root));
  if (path.empty()) return Code(ERROR_PATH_NOT_FOUND);
  std::wstring system = SystemPath(path);
  DWORD attributes = GetFileAttributesW(system.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : Code(ERROR_DIRECTORY);
  }
  DWORD error = GetLastError();
  if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return Code(error);
  // The parent must be there already: a root on a drive that is not attached
  // (a removable disk, a network share) is not made elsewhere.
  std::wstring parent = TrimFolder(FolderOf(path));
  if (parent.empty()) parent = L".";
  DWORD parent_attributes = GetFileAttributesW(SystemPath(parent).c_str());
  if (parent_attributes == INVALID_FILE_ATTRIBUTES) return Code(ERROR_PATH_NOT_FOUND);
  if ((parent_attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Code(ERROR_DIRECTORY);
  if (!CreateDirectoryW(system.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return Code(GetLastError());
  }
  return 0;
}

int WindowsPlatform::MakeDirectories(const std::string& root, const std::string& dir,
                                     const std::string&) {
  FolderWalk walk(root, dir, /*create=*/true);
  return Code(walk.error());
}

int WindowsPlatform::SetAttributes(const std::string& root, const std::string& key, uint32_t attr) {
  HandleInfo info;
  int code = 0;
  Handle h = OpenEntry(root, key, FILE_WRITE_ATTRIBUTES, &info, &code);
  if (!h.ok()) return code;
  if (IsLinkReparse(info.attributes, info.tag)) return Code(kLinkCode);  // never changed
  constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                              FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
                              FILE_ATTRIBUTE_TEMPORARY;
  FILE_BASIC_INFO basic{};  // times left at 0: unchanged
  basic.FileAttributes = attr & kSettable;
  if (info.attributes & FILE_ATTRIBUTE_DIRECTORY) basic.FileAttributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(h.get(), FileBasicInfo, &basic, sizeof basic)) {
    return Code(GetLastError());
  }
  return 0;
}

// Windows keeps no permission bits: its records carry none, so no mode-only
// change is ever found here.
int WindowsPlatform::SetMode(const std::string&, const std::string&, uint32_t) {
  return ErrorCode(ErrorKind::kNotSupported);
}

int WindowsPlatform::DeleteFileAt(const std::string& root, const std::string& key) {
  HandleInfo info;
  int code = 0;
  Handle h = OpenEntry(root, key, DELETE, &info, &code);
  if (!h.ok()) return code;
  const bool link = IsLinkReparse(info.attributes, info.tag);
  // Files only (a link is removed as the link); a read-only file is
  // protected from deletion.
  if (!link && (info.attributes & FILE_ATTRIBUTE_DIRECTORY)) return Code(ERROR_ACCESS_DENIED);
  if (info.attributes & FILE_ATTRIBUTE_READONLY) return Code(ERROR_ACCESS_DENIED);
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(h.get(), FileDispositionInfo, &disposition, sizeof disposition)) {
    return Code(GetLastError());
  }
  return 0;  // gone when the handle closes
}

namespace {

// Removes the entry at `path` and, for a real folder, everything below it:
// links (junctions, symbolic links) as links, read-only entries too. 0 or the
// first error met.
DWORD RemovePath(const std::wstring& path) {
  const std::wstring system = SystemPath(path);
  DWORD attributes = GetFileAttributesW(system.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError();
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesW(system.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  }
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool reparse = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  DWORD first_error = 0;
  if (folder && !reparse) {
    WIN32_FIND_DATAW found{};
    HANDLE h = FindFirstFileW(SystemPath(path + L"\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        DWORD error = RemovePath(path + L"\\" + name);
        if (error != 0 && first_error == 0) first_error = error;
      } while (FindNextFileW(h, &found));
      FindClose(h);
    }
  }
  BOOL removed = folder ? RemoveDirectoryW(system.c_str()) : DeleteFileW(system.c_str());
  if (!removed && first_error == 0) first_error = GetLastError();
  return first_error;
}

}  // namespace

int WindowsPlatform::EntryKindAt(const std::string& root, const std::string& key, EntryKind* kind) {
  HandleInfo info;
  int code = 0;
  Handle h = OpenEntry(root, key, 0, &info, &code);
  if (!h.ok()) return code;
  *kind = IsLinkReparse(info.attributes, info.tag)            ? EntryKind::kSkipped
          : (info.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::kDirectory
                                                              : EntryKind::kFile;
  return 0;
}

int WindowsPlatform::MoveBelowRoot(const std::string& root, const std::string& key,
                                   const std::string& to_key) {
  std::string_view dir, name, to_dir, to_name;
  SplitKey(key, &dir, &name);
  SplitKey(to_key, &to_dir, &to_name);
  FolderWalk from(root, dir);
  if (from.error() != 0) return Code(from.error());
  const std::wstring from_path = from.path() + Widen(name);
  if (GetFileAttributesW(SystemPath(from_path).c_str()) == INVALID_FILE_ATTRIBUTES) {
    return Code(GetLastError());
  }
  // The folders made here take the access rights their parents hand down.
  FolderWalk to(root, to_dir, /*create=*/true);
  if (to.error() != 0) return Code(to.error());
  // Without MOVEFILE_REPLACE_EXISTING an entry at the target stays and the
  // call fails; a link is moved as the link.
  if (!MoveFileExW(SystemPath(from_path).c_str(), SystemPath(to.path() + Widen(to_name)).c_str(),
                   0)) {
    return Code(GetLastError());
  }
  return 0;
}

int WindowsPlatform::RemoveFolderAt(const std::string& root, const std::string& key) {
  std::string_view dir, name;
  SplitKey(key, &dir, &name);
  HandleInfo info;
  int code = 0;
  {
    Handle h = OpenEntry(root, key, 0, &info, &code);
    if (!h.ok()) return code;
  }
  if (IsLinkReparse(info.attributes, info.tag)) return Code(kLinkCode);
  if ((info.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Code(ERROR_DIRECTORY);
  FolderWalk walk(root, dir);
  if (walk.error() != 0) return Code(walk.error());
  if (!RemoveDirectoryW(SystemPath(walk.path() + Widen(name)).c_str())) {
    return Code(GetLastError());
  }
  return 0;
}

int WindowsPlatform::DeleteTreeAt(const std::string& root, const std::string& key) {
  std::string_view dir, name;
  SplitKey(key, &dir, &name);
  FolderWalk walk(root, dir);
  if (walk.error() != 0) return Code(walk.error());
  return Code(RemovePath(walk.path() + Widen(name)));
}

}  // namespace kelmot::win
