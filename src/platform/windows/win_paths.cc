// Paths towards the system: wide, with '\', long ones in the "\\?\" form.
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/win_internal.h"

namespace kelmot::win {

namespace {

// Below this length every call takes a path as it is; from here on (the folder
// calls allow 12 characters less than MAX_PATH) the "\\?\" form is used.
constexpr size_t kClassicLimit = MAX_PATH - 12;

bool IsLongForm(const std::wstring& path) {
  return path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\");
}

}  // namespace

bool IsSlash(wchar_t c) {
  return c == L'\\' || c == L'/';
}

std::wstring SystemPath(std::wstring path) {
  if (IsLongForm(path)) return path;
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  if (path.size() < kClassicLimit) return path;
  // The "\\?\" form takes the path literally: make it full (drive, current
  // folder, "." and "..") first, as the system would.
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  if (IsLongForm(full)) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share
  return L"\\\\?\\" + full;
}

std::wstring NativePath(const std::wstring& path) {
  std::wstring full = path;
  for (wchar_t& c : full) {
    if (c == L'/') c = L'\\';
  }
  if (!IsLongForm(full)) {
    DWORD n = GetFullPathNameW(full.c_str(), 0, nullptr, nullptr);
    if (n != 0) {
      std::wstring made(n, L'\0');
      n = GetFullPathNameW(full.c_str(), n, made.data(), nullptr);
      if (n != 0 && n < made.size()) {
        made.resize(n);
        full = std::move(made);
      }
    }
  }
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\"))
    return L"\\??\\" + full.substr(4);
  if (full.starts_with(L"\\\\")) return L"\\??\\UNC\\" + full.substr(2);
  return L"\\??\\" + full;
}

std::wstring SystemPath(std::string_view utf8) {
  return SystemPath(Widen(utf8));
}

std::wstring TrimFolder(std::wstring path) {
  while (path.size() > 1 && IsSlash(path.back())) {
    // "C:\" and "\" are folders in their own right; "C:" would be the current
    // folder of drive C.
    if (path.size() == 3 && path[1] == L':') break;
    path.pop_back();
  }
  return path;
}

std::wstring FolderOf(const std::wstring& path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (IsSlash(path[i - 1]) || path[i - 1] == L':') return path.substr(0, i);
  }
  return {};
}

std::vector<std::wstring> KeyParts(std::string_view key) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  while (start <= key.size()) {
    size_t end = key.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = key.size();
    if (end > start) parts.push_back(Widen(key.substr(start, end - start)));
    start = end + 1;
  }
  return parts;
}

void SplitKey(std::string_view key, std::string_view* dir, std::string_view* name) {
  size_t slash = key.find_last_of("\\/");
  if (slash == std::string_view::npos) {
    *dir = {};
    *name = key;
  } else {
    *dir = key.substr(0, slash);
    *name = key.substr(slash + 1);
  }
}

}  // namespace kelmot::win
