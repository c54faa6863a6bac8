// The Windows backend: identity, error codes and texts, privileges, the
// rules of names, and the factory. The file services are defined by concept
// in the other win_*.cc files.
#include <string>
#include <vector>

#include "platform/key_rule.h"
#include "platform/path_rules.h"
#include "platform/windows/win_internal.h"

namespace kelmot {

// NTFS and FAT find a name without regard to letter case (ordinal, simple
// case folding), so A.txt and a.txt are one file.
KeyIdentity KeyRule = KeyIdentity::kFoldedCase;
// '\' separates; "C:" names a drive.
PathStyle PathRule = PathStyle::kWindows;

namespace win {

DWORD QueryHandleInfo(HANDLE h, HandleInfo* info) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
    info->attributes = tag.FileAttributes;
    info->tag = tag.ReparseTag;
    return 0;
  }
  // A file system that does not answer the tag: any reparse point counts as
  // a link then.
  BY_HANDLE_FILE_INFORMATION data{};
  if (!GetFileInformationByHandle(h, &data)) return GetLastError();
  info->attributes = data.dwFileAttributes;
  info->tag = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? IO_REPARSE_TAG_SYMLINK : 0;
  return 0;
}

// NT is the family that keeps access rights.
int WindowsPlatform::PlatformId() {
  return 2;
}

std::string WindowsPlatform::ExecutablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      if (buffer.starts_with(L"\\\\?\\") && !buffer.starts_with(L"\\\\?\\UNC\\")) {
        buffer.erase(0, 4);
      }
      return Narrow(buffer);
    }
    buffer.resize(buffer.size() * 2);  // cut: try a larger buffer
  }
}

std::string WindowsPlatform::ErrorText(int code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (n > 0 && text != nullptr) message = Narrow(std::wstring_view(text, n));
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && static_cast<unsigned char>(message.back()) <= ' ') {
    message.pop_back();
  }
  if (message.empty()) return "Unknown error " + std::to_string(code);
  return message;
}

bool WindowsPlatform::IsError(int code, ErrorKind kind) {
  const DWORD error = static_cast<DWORD>(code);
  switch (kind) {
    case ErrorKind::kNotFound:
      // ERROR_DIRECTORY: a folder of the path is a file, so there is no such
      // folder. A drive that is not ready or a share that cannot be reached
      // is out of reach, which is no answer about the name.
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
             error == ERROR_DIRECTORY;
    case ErrorKind::kDiskFull:
      return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ||
             error == kQuotaCode;
    case ErrorKind::kSourceChanged:
      return error == kStaleCode;
    case ErrorKind::kAccessDenied:
      return error == ERROR_ACCESS_DENIED;
    case ErrorKind::kUnsafeKey:
      return error == kUnsafeKeyCode;
    case ErrorKind::kNotSupported:
      return error == ERROR_NOT_SUPPORTED || error == ERROR_CALL_NOT_IMPLEMENTED;
  }
  return false;
}

int WindowsPlatform::ErrorCode(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kNotFound:
      return Code(ERROR_FILE_NOT_FOUND);
    case ErrorKind::kDiskFull:
      return Code(ERROR_DISK_FULL);
    case ErrorKind::kSourceChanged:
      return Code(kStaleCode);
    case ErrorKind::kAccessDenied:
      return Code(ERROR_ACCESS_DENIED);
    case ErrorKind::kUnsafeKey:
      return Code(kUnsafeKeyCode);
    case ErrorKind::kNotSupported:
      return Code(ERROR_NOT_SUPPORTED);
  }
  return Code(ERROR_INVALID_FUNCTION);
}

// Takes ownership, reads and writes audit lists, reads every file and writes
// every file whatever their access lists say (owners other than the caller
// included), and walks folders that the user may not list. Names the token
// does not know are skipped; privileges the user does not hold stay off,
// which is no failure.
int WindowsPlatform::EnablePrivileges() {
  static const wchar_t* const kNames[] = {
      L"SeTakeOwnershipPrivilege", L"SeSecurityPrivilege",       L"SeBackupPrivilege",
      L"SeRestorePrivilege",       L"SeMachineAccountPrivilege", L"SeChangeNotifyPrivilege",
  };
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &raw)) {
    return Code(GetLastError());
  }
  Handle token(raw);
  constexpr size_t kCount = sizeof kNames / sizeof kNames[0];
  std::vector<unsigned char> buffer(sizeof(TOKEN_PRIVILEGES) +
                                    kCount * sizeof(LUID_AND_ATTRIBUTES));
  auto* list = reinterpret_cast<TOKEN_PRIVILEGES*>(buffer.data());
  list->PrivilegeCount = 0;
  for (const wchar_t* name : kNames) {
    LUID luid;
    if (!LookupPrivilegeValueW(nullptr, name, &luid)) continue;
    LUID_AND_ATTRIBUTES& entry = list->Privileges[list->PrivilegeCount++];
    entry.Luid = luid;
    entry.Attributes = SE_PRIVILEGE_ENABLED;
  }
  if (!AdjustTokenPrivileges(token.get(), FALSE, list, 0, nullptr, nullptr)) {
    return Code(GetLastError());
  }
  return 0;  // also when ERROR_NOT_ALL_ASSIGNED: some were not held
}

}  // namespace win

std::unique_ptr<Platform> NewDefaultPlatform() {
  return std::make_unique<win::WindowsPlatform>();
}

}  // namespace kelmot
