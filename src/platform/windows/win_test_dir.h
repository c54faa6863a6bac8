// Test helper for the Windows backend's tests: a fresh temporary folder,
// removed with everything in it when the object goes. Paths are UTF-8 with
// '\' between their parts, as the program spells them.
#ifndef KELMOT_PLATFORM_WINDOWS_WIN_TEST_DIR_H_
#define KELMOT_PLATFORM_WINDOWS_WIN_TEST_DIR_H_

#include <algorithm>
#include <string>
#include <vector>

#include "platform/windows/win_internal.h"

namespace kelmot::win {

// Makes a folder under the user's temporary path and keeps only its name; each helper joins a
// relative path to it and converts the result with SystemPath for the system call. No handle stays
// open between calls, so the code under test can open, replace or delete the files freely. Failed
// system calls are not reported: a test sees them as empty content, missing names or invalid
// attributes.
class TestDir {
 public:
  TestDir() {
    wchar_t base[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, base);
    static unsigned counter = 0;
    // The process id separates test programs running at once, the counter the objects within one:
    // the second object of process 4120 gets "kelmot-win-4120-2".
    std::wstring path = std::wstring(base) + L"kelmot-win-" +
                        std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
    CreateDirectoryW(path.c_str(), nullptr);
    root_ = Narrow(path);
  }
  ~TestDir() { RemoveTree(SystemPath(root_)); }
  // A copy would remove the same folder a second time, or while the other object still uses it.
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  // The folder's path with a trailing '\' (a root as the program gives it).
  std::string root() const { return root_ + "\\"; }
  std::string Path(const std::string& relative) const { return root_ + "\\" + relative; }

  // Writes a file (folders above it must exist) and returns its path.
  std::string Write(const std::string& relative, const std::string& content,
                    DWORD attributes = FILE_ATTRIBUTE_NORMAL) const {
    std::string path = Path(relative);
    std::wstring wide = SystemPath(path);
    // CREATE_ALWAYS is refused on an existing read-only, hidden or system file, so a rewrite
    // clears those first; for a new file this call fails without effect.
    SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
    Handle h(CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (h.ok() && !content.empty()) {
      WriteFile(h.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    }
    h.Reset();
    // Set only after the content is in, so that a read-only file can still be filled.
    if (attributes != FILE_ATTRIBUTE_NORMAL) SetFileAttributesW(wide.c_str(), attributes);
    return path;
  }
  std::string Read(const std::string& relative) const {
    Handle h(CreateFileW(SystemPath(Path(relative)).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, 0, nullptr));
    std::string content;
    char buffer[4096];
    DWORD got = 0;
    // ReadFile reports the end as success with 0 bytes: 5000 bytes arrive as 4096, 904, then 0. A
    // file that cannot be opened reads as "", just like an empty one.
    while (h.ok() && ReadFile(h.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
      content.append(buffer, got);
    }
    return content;
  }
  // True for folders too.
  bool Exists(const std::string& relative) const {
    return GetFileAttributesW(SystemPath(Path(relative)).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  DWORD Attributes(const std::string& relative) const {
    // For a missing entry this is INVALID_FILE_ATTRIBUTES, which has every bit set, so a test of a
    // single bit would pass.
    return GetFileAttributesW(SystemPath(Path(relative)).c_str());
  }
  std::string MakeDir(const std::string& relative) const {
    std::string path = Path(relative);
    CreateDirectoryW(SystemPath(path).c_str(), nullptr);
    return path;
  }
  // Sets the last-write time of a file.
  void SetWriteTime(const std::string& relative, const SYSTEMTIME& utc) const {
    FILETIME time{};
    SystemTimeToFileTime(&utc, &time);
    // Backup semantics let the same call open a folder.
    Handle h(CreateFileW(SystemPath(Path(relative)).c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    SetFileTime(h.get(), nullptr, nullptr, &time);
  }
  // Names in a folder, "." and ".." left out, sorted.
  std::vector<std::string> Names(const std::string& relative = "") const {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    std::wstring pattern = SystemPath((relative.empty() ? root_ : Path(relative)) + "\\*");
    HANDLE h = FindFirstFileW(pattern.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
      std::wstring_view name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(Narrow(name));
    } while (FindNextFileW(h, &found));
    FindClose(h);
    // The system's listing order depends on the file system; sorting lets tests compare whole
    // lists.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  // Works depth first, because RemoveDirectoryW takes only an empty folder.
  static void RemoveTree(const std::wstring& path) {
    WIN32_FIND_DATAW found{};
    HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring child = path + L"\\" + found.cFileName;
        SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        // A link to a folder is not entered, or files outside the test folder would be deleted.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
          RemoveTree(child);
        } else if (!DeleteFileW(child.c_str())) {
          // DeleteFileW refuses a folder link; this removes the link and leaves its target.
          RemoveDirectoryW(child.c_str());
        }
      } while (FindNextFileW(h, &found));
      // Closed before the removal below, since an open search handle would keep the folder in
      // place.
      FindClose(h);
    }
    RemoveDirectoryW(path.c_str());
  }

  // UTF-8, without a trailing '\'.
  std::string root_;
};

}  // namespace kelmot::win

#endif  // KELMOT_PLATFORM_WINDOWS_WIN_TEST_DIR_H_
