// Queries and directory listings.
#include <string>
#include <vector>

#include "platform/windows/win_internal.h"

namespace kelmot::win {

namespace {

FileData DataOf(const FILETIME& write_time, DWORD size_low, DWORD size_high, DWORD attributes) {
  FileData data;
  data.time = DosTimeOf(write_time);
  data.size = static_cast<int32_t>(size_low);
  data.attr = attributes;
  data.exact = true;
  data.exact_time = ExactTimeOf(write_time);
  data.full_size = static_cast<int64_t>((static_cast<uint64_t>(size_high) << 32) | size_low);
  return data;
}

// What a listing reports of a folder: its kind and hidden bits only.
FileData FolderData(DWORD attributes) {
  FileData data;
  data.attr = attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
  return data;
}

// The data of what a link leads to. ERROR_FILE_NOT_FOUND for a dangling link.
DWORD FollowedData(const std::wstring& path, FileData* data) {
  Handle h(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.ok()) return GetLastError();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.get(), &info)) return GetLastError();
  *data =
      DataOf(info.ftLastWriteTime, info.nFileSizeLow, info.nFileSizeHigh, info.dwFileAttributes);
  return 0;
}

// Time, size and attribute word of `path`, a link followed to what it leads
// to. The common case costs one call and opens nothing.
DWORD QueryPath(const std::string& path, FileData* data) {
  if (path.empty()) return ERROR_FILE_NOT_FOUND;
  std::wstring wide = SystemPath(path);
  WIN32_FILE_ATTRIBUTE_DATA info{};
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &info)) {
    // A file in use by the paging system and the like: a listing of its
    // folder still tells its data.
    DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION) return error;
    WIN32_FIND_DATAW found{};
    HANDLE h = FindFirstFileW(wide.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return error;
    FindClose(h);
    info.dwFileAttributes = found.dwFileAttributes;
    info.ftLastWriteTime = found.ftLastWriteTime;
    info.nFileSizeLow = found.nFileSizeLow;
    info.nFileSizeHigh = found.nFileSizeHigh;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return FollowedData(wide, data);
  *data =
      DataOf(info.ftLastWriteTime, info.nFileSizeLow, info.nFileSizeHigh, info.dwFileAttributes);
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) data->size = 0, data->full_size = 0;
  return 0;
}

}  // namespace

bool WindowsPlatform::FileExists(const std::string& path) {
  FileData data;
  return QueryPath(path, &data) == 0 && (data.attr & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool WindowsPlatform::DirectoryExists(const std::string& path) {
  FileData data;
  return QueryPath(path, &data) == 0 && (data.attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool WindowsPlatform::PathExists(const std::string& path) {
  return !path.empty() && GetFileAttributesW(SystemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

int WindowsPlatform::GetFileData(const std::string& path, FileData* data) {
  return Code(QueryPath(path, data));
}

namespace {

// One listed name awaiting its report.
struct Listed {
  std::string name;
  EntryKind kind = EntryKind::kSkipped;
  FileData data;
};

// The kind and data of one entry of the folder `folder` (ending with '\').
// *error is set when the entry is there but cannot be examined.
void Classify(const std::wstring& folder, const WIN32_FIND_DATAW& found, Listed* entry,
              DWORD* error) {
  std::wstring_view name = found.cFileName;
  if (name == L"." || name == L"..") return;
  if (IsTempName(name)) {
    RemoveStaleTempFile(folder + found.cFileName);  // a crashed run's leftover
    return;
  }
  const DWORD attributes = found.dwFileAttributes;
  // dwReserved0 holds the reparse tag of a reparse point.
  const bool link = IsLinkReparse(attributes, found.dwReserved0);
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    // A junction or a link to a folder is not entered: no loops, no escape
    // from the tree.
    if (link) return;
    entry->kind = EntryKind::kDirectory;
    entry->data = FolderData(attributes);
    return;
  }
  if (link) {
    // A link to a file counts with that file's data, as it is copied as that
    // file; a link to a folder and a dangling link are left out.
    FileData data;
    DWORD result = FollowedData(SystemPath(folder + found.cFileName), &data);
    if (result != 0) {
      if (result != ERROR_FILE_NOT_FOUND && result != ERROR_PATH_NOT_FOUND &&
          result != ERROR_CANT_RESOLVE_FILENAME && result != ERROR_INVALID_REPARSE_DATA) {
        *error = result;
      }
      return;
    }
    if (data.attr & FILE_ATTRIBUTE_DIRECTORY) return;
    entry->kind = EntryKind::kFile;
    entry->data = data;
    return;
  }
  entry->kind = EntryKind::kFile;
  entry->data = DataOf(found.ftLastWriteTime, found.nFileSizeLow, found.nFileSizeHigh, attributes);
}

}  // namespace

int WindowsPlatform::ListDirectory(const std::string& path, DirVisitor* visitor) {
  if (path.empty()) return Code(ERROR_PATH_NOT_FOUND);
  std::wstring folder = Widen(path);
  if (!IsSlash(folder.back()) && folder.back() != L':') folder += L'\\';
  std::wstring pattern = SystemPath(folder + L'*');
  WIN32_FIND_DATAW found{};
  // The basic information leaves out the short 8.3 names, which are not used;
  // large fetches ask the file system for many entries at a time.
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                              nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_INVALID_PARAMETER) {
      // A system older than the flags.
      h = FindFirstFileW(pattern.c_str(), &found);
      if (h == INVALID_HANDLE_VALUE) error = GetLastError();
    }
    if (h == INVALID_HANDLE_VALUE) {
      // An empty drive has no "." entry: no match there is an empty listing.
      if (error == ERROR_FILE_NOT_FOUND) {
        DWORD attributes = GetFileAttributesW(SystemPath(folder).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
          return 0;
        }
      }
      return Code(error);
    }
  }
  std::vector<Listed> entries;
  DWORD result = 0;
  DWORD entry_error = 0;
  do {
    Listed entry;
    entry.name = Narrow(found.cFileName);
    Classify(folder, found, &entry, &entry_error);
    entries.push_back(std::move(entry));
  } while (FindNextFileW(h, &found));
  DWORD end = GetLastError();
  if (end != ERROR_NO_MORE_FILES) result = end;
  FindClose(h);
  for (const Listed& e : entries) visitor->OnEntry(e.name, e.kind, e.data);
  if (result == 0) result = entry_error;
  return Code(result);
}

}  // namespace kelmot::win
