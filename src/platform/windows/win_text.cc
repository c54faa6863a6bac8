// UTF-8 and UTF-16, the command line, and the set file's code page.
// clang-format off
#include "platform/windows/win_internal.h"  // windows.h, which shellapi.h needs first
// clang-format on
#include <shellapi.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/text_codec.h"

namespace kelmot {

namespace win {

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  if (n <= 0) return {};
  std::string utf8(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n,
                      nullptr, nullptr);
  return utf8;
}

}  // namespace win

namespace {

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// A code page's form of wide text; false when a character has none
// (the system would put a "best fit" or default character in its place).
bool ToCodePage(UINT page, const std::wstring& wide, std::string* out) {
  if (wide.empty()) return true;
  BOOL used_default = FALSE;
  // Code pages such as UTF-7 and UTF-8 take no default-character flag.
  const bool plain = page == CP_UTF8 || page == CP_UTF7;
  int n = WideCharToMultiByte(page, plain ? 0 : WC_NO_BEST_FIT_CHARS, wide.data(),
                              static_cast<int>(wide.size()), nullptr, 0, nullptr,
                              plain ? nullptr : &used_default);
  if (n <= 0 || used_default) return false;
  std::string bytes(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(page, plain ? 0 : WC_NO_BEST_FIT_CHARS, wide.data(),
                      static_cast<int>(wide.size()), bytes.data(), n, nullptr,
                      plain ? nullptr : &used_default);
  if (used_default) return false;
  // The bytes must read back as the same text.
  int back = MultiByteToWideChar(page, 0, bytes.data(), n, nullptr, 0);
  if (back != static_cast<int>(wide.size())) return false;
  std::wstring check(static_cast<size_t>(back), L'\0');
  MultiByteToWideChar(page, 0, bytes.data(), n, check.data(), back);
  if (check != wide) return false;
  out->append(bytes);
  return true;
}

bool ToAnsi(const std::wstring& wide, std::string* out) {
  return ToCodePage(GetACP(), wide, out);
}

// The console's code page, which batch files reading a list file use.
UINT ListCodePage() {
  UINT page = GetConsoleOutputCP();
  return page != 0 ? page : GetOEMCP();
}

}  // namespace

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr || count != argc) {
    // The two readings disagree (a runtime that rewrote its arguments): the
    // narrow ones are what the program was started with.
    if (wide != nullptr) LocalFree(wide);
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(win::Narrow(wide[i]));
  LocalFree(wide);
  return args;
}

std::string EnvironmentVariable(const char* name) {
  const std::wstring wide_name = win::Widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    DWORD n =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return std::string();
    if (n < value.size()) {
      value.resize(n);
      return win::Narrow(value);
    }
    value.resize(n);  // n: the size needed, with the final NUL
  }
}

bool SetFileCodePageHolds(std::string_view utf8) {
  if (IsAscii(utf8)) return true;
  std::wstring wide = win::Widen(utf8);
  // Text that is not valid UTF-8 cannot be told in any code page.
  if (win::Narrow(wide) != utf8) return false;
  std::string ignored;
  return ToAnsi(wide, &ignored);
}

bool SetFileCodePageHoldsAll() {
  return false;  // an ANSI code page holds only part of Unicode
}

void AppendInSetFileCodePage(std::string_view utf8, std::string* out) {
  if (IsAscii(utf8)) {
    out->append(utf8);
    return;
  }
  if (!ToAnsi(win::Widen(utf8), out)) out->append(utf8);  // the caller checked first
}

bool SetFileLineToUtf8(std::string_view line, std::string* out) {
  if (IsAscii(line)) return false;
  const UINT page = GetACP();
  if (page == CP_UTF8) return false;
  int n = MultiByteToWideChar(page, 0, line.data(), static_cast<int>(line.size()), nullptr, 0);
  if (n <= 0) return false;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(page, 0, line.data(), static_cast<int>(line.size()), wide.data(), n);
  *out = win::Narrow(wide);
  return true;
}

bool ListFileCodePageHolds(std::string_view utf8) {
  if (IsAscii(utf8)) return true;
  std::wstring wide = win::Widen(utf8);
  if (win::Narrow(wide) != utf8) return false;
  std::string ignored;
  return ToCodePage(ListCodePage(), wide, &ignored);
}

void AppendInListFileCodePage(std::string_view utf8, std::string* out) {
  if (IsAscii(utf8)) {
    out->append(utf8);
    return;
  }
  if (!ToCodePage(ListCodePage(), win::Widen(utf8), out)) out->append(utf8);
}

std::string_view NewLogFileStart() {
  return "\xEF\xBB\xBF";
}

}  // namespace kelmot
