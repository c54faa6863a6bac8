// Temporary files of copies and atomic replacements: their names, the mark
// of a live one, their removal on Ctrl+C and after a crash, and the rename
// that puts one in place.
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/windows/win_internal.h"

namespace kelmot {

namespace win {

namespace {

constexpr DWORD kMarkLow = 0xFFFFFFF0u;
constexpr DWORD kMarkHigh = 0x7FFFFFFFu;

// The temporary files being written now, for the console-control handler:
// plain memory, filled before `used` is set and read only while it is set,
// holding each path in the form the system takes.
// A path too long for a slot is not noted; a later listing removes such a
// file once it is stale.
struct TempSlot {
  std::atomic<int> used{0};  // 0 free, 1 being filled, 2 noted
  wchar_t path[1024] = {};
};
constexpr int kTempSlots = 64;
TempSlot g_temp_slots[kTempSlots];

int NoteTempFile(const std::wstring& path) {
  if (path.size() >= sizeof g_temp_slots[0].path / sizeof(wchar_t)) return -1;
  for (int i = 0; i < kTempSlots; ++i) {
    int expected = 0;
    if (!g_temp_slots[i].used.compare_exchange_strong(expected, 1)) continue;
    wmemcpy(g_temp_slots[i].path, path.c_str(), path.size() + 1);
    g_temp_slots[i].used.store(2);
    return i;
  }
  return -1;
}

// A leftover temporary file is removed only when nothing has written to it
// for this long, besides nobody holding its mark: the moment between its
// creation and the mark is then never mistaken for a dead writer.
constexpr ULONGLONG kStaleTicks = 10ULL * 10000000ULL;  // 10 s in 100 ns units

std::wstring TempName() {
  static std::atomic<unsigned> counter{0};
  static const unsigned pid = GetCurrentProcessId();
  wchar_t suffix[64];
  swprintf(suffix, 64, L"%x-%x-%llx", pid, counter.fetch_add(1),
           static_cast<unsigned long long>(GetTickCount64()));
  return std::wstring(kTempPrefixW) + suffix;
}

}  // namespace

bool TakeMark(HANDLE h) {
  OVERLAPPED at{};
  at.Offset = kMarkLow;
  at.OffsetHigh = kMarkHigh;
  return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

void DropMark(HANDLE h) {
  OVERLAPPED at{};
  at.Offset = kMarkLow;
  at.OffsetHigh = kMarkHigh;
  UnlockFileEx(h, 0, 1, 0, &at);
}

Handle CreateTempFile(const std::wstring& folder, DWORD extra_access, std::wstring* path, int* slot,
                      DWORD* error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring candidate = folder + TempName();
    const std::wstring system = SystemPath(candidate);
    // Noted before it is made, so that Ctrl+C at any moment after finds it.
    *slot = NoteTempFile(system);
    // Shared for deletion: Ctrl+C removes the file while it is open.
    Handle h(CreateFileW(system.c_str(), GENERIC_WRITE | DELETE | extra_access,
                         FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.ok()) {
      *error = GetLastError();
      ForgetTempFile(*slot);
      *slot = -1;
      if (*error == ERROR_FILE_EXISTS || *error == ERROR_ALREADY_EXISTS) continue;
      return h;
    }
    TakeMark(h.get());  // a new file: nobody else holds its mark
    *path = std::move(candidate);
    return h;
  }
  *error = ERROR_FILE_EXISTS;
  return Handle();
}

void ForgetTempFile(int slot) {
  if (slot >= 0 && slot < kTempSlots) g_temp_slots[slot].used.store(0);
}

void RemoveStaleTempFile(const std::wstring& path) {
  Handle h(CreateFileW(SystemPath(path).c_str(), GENERIC_READ | DELETE | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.ok()) return;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.get(), &info)) return;
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return;
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  auto ticks = [](const FILETIME& t) {
    return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  if (ticks(info.ftLastWriteTime) + kStaleTicks >= ticks(now)) return;
  if (!TakeMark(h.get())) return;  // a live writer holds it
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  SetFileInformationByHandle(h.get(), FileDispositionInfo, &disposition, sizeof disposition);
}  // closing the handle releases the mark and removes the file

DWORD RenameOpenFile(HANDLE h, const std::wstring& from, const std::wstring& target) {
  // Renamed through the open handle: the file keeps its mark until the name
  // is taken. The call takes the system's native form of a full path.
  std::wstring name = NativePath(target);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  wmemcpy(rename->FileName, name.c_str(), name.size());
  if (SetFileInformationByHandle(h, FileRenameInfo, rename, static_cast<DWORD>(buffer.size()))) {
    return 0;
  }
  DWORD error = GetLastError();
  if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED &&
      error != ERROR_CALL_NOT_IMPLEMENTED && error != ERROR_INVALID_FUNCTION) {
    return error;
  }
  // A file system that cannot rename through a handle: by name (the handle
  // shares deletion, so the rename may open the file).
  if (!MoveFileExW(SystemPath(from).c_str(), SystemPath(target).c_str(),
                   MOVEFILE_REPLACE_EXISTING)) {
    return GetLastError();
  }
  return 0;
}

}  // namespace win

void RemoveTempFilesNow() {
  for (win::TempSlot& entry : win::g_temp_slots) {
    if (entry.used.load() != 2) continue;
    DeleteFileW(entry.path);  // noted in the system's form
    entry.used.store(0);
  }
}

}  // namespace kelmot
