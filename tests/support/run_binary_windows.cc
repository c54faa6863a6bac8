// Starting the binary on Windows: CreateProcessW with pipes for the three
// standard handles; file times and the read-only attribute through the wide API.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/run_binary.h"

namespace kelmot::test {

namespace fs = std::filesystem;

namespace {

// The first call measures and the second fills. Empty text is handled apart because the conversion
// call reports a zero length as an error. Passing the length explicitly keeps a terminating null
// out of the result.
std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Utf8(const wchar_t* wide, size_t length) {
  if (length == 0) return std::string();
  int n =
      WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), out.data(), n, nullptr, nullptr);
  return out;
}

// One argument quoted so that the C runtime's parser (CommandLineToArgvW's
// rules) gives it back unchanged.
void AppendQuoted(const std::wstring& arg, std::wstring* line) {
  if (!line->empty()) *line += L' ';
  // An empty argument must be quoted, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    *line += arg;
    return;
  }
  *line += L'"';
  for (size_t i = 0;; ++i) {
    // Backslashes are special to the parser only in front of a quote, so each run is counted first
    // and written once it is known what follows.
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      line->append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      // The run is doubled and one more backslash escapes the quote itself: a"b becomes "a\"b",
      // and one backslash before a quote becomes three.
      line->append(backslashes * 2 + 1, L'\\');
    } else {
      line->append(backslashes, L'\\');
    }
    *line += arg[i];
  }
  *line += L'"';
}

// A pipe whose `child_end` (0: read, 1: write) alone is inherited.
void MakePipe(HANDLE ends[2], int child_end) {
  // Both ends start out inheritable, then the parent's end loses the flag. A child holding the
  // parent's end of its own input pipe would never see that input end.
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  if (!CreatePipe(&ends[0], &ends[1], &sa, 0)) throw std::runtime_error("CreatePipe failed");
  SetHandleInformation(ends[1 - child_end], HANDLE_FLAG_INHERIT, 0);
}

// Reads until every write handle of the pipe is closed, when the read fails, and then closes the
// handle it was given. The leading :: selects the system call over this namespace's own ReadFile.
void Drain(HANDLE pipe, std::string* into) {
  char buf[65536];
  DWORD n = 0;
  while (::ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) into->append(buf, n);
  CloseHandle(pipe);
}

// FILETIME counts 100 ns steps from 1601-01-01.
constexpr long long kEpochDifference = 11644473600LL;

}  // namespace

KelmotSandbox::KelmotSandbox() {
  fs::create_directories(FsPath(Path("bin")));
  fs::copy_file(fs::path(KELMOT_BINARY), FsPath(BinaryPath()));
  if (wchar_t* block = GetEnvironmentStringsW()) {
    // The block is a row of null-terminated strings closed by an empty one, so each step skips a
    // string and its terminator.
    for (const wchar_t* e = block; *e != L'\0'; e += wcslen(e) + 1) {
      env_.push_back(Utf8(e, wcslen(e)));
    }
    FreeEnvironmentStringsW(block);
  }
  // An installed copy, whose per-user folder is the sandbox's own.
  SetEnv("APPDATA", Path("appdata").c_str());
}

RunResult KelmotSandbox::Spawn(const std::string& program, const std::vector<std::string>& args,
                               const std::string& input) const {
  HANDLE in[2], out[2], err[2];
  MakePipe(in, 0);
  MakePipe(out, 1);
  MakePipe(err, 1);

  std::wstring line;
  AppendQuoted(Wide(program), &line);
  for (const std::string& arg : args) AppendQuoted(Wide(arg), &line);
  std::wstring env_block;
  // Each variable ends with a null and one more closes the block: A=1 and B=2 give A=1\0B=2\0\0.
  for (const std::string& e : env_) {
    env_block += Wide(e);
    env_block += L'\0';
  }
  env_block += L'\0';
  const std::wstring wide_program = Wide(program);
  const std::wstring directory = Wide(root());

  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in[0];
  si.hStdOutput = out[1];
  si.hStdError = err[1];
  PROCESS_INFORMATION pi = {};
  // CreateProcessW may write to the command line, so it gets a modifiable buffer. Handle
  // inheritance must be TRUE for the three standard handles to reach the child, and the Unicode
  // flag tells it that the block holds wide characters.
  BOOL started =
      CreateProcessW(wide_program.c_str(), line.data(), nullptr, nullptr, TRUE,
                     CREATE_UNICODE_ENVIRONMENT, env_block.data(), directory.c_str(), &si, &pi);
  // These copies must go before reading starts; an open write end here would keep both Drain calls
  // waiting after the program has ended.
  CloseHandle(in[0]);
  CloseHandle(out[1]);
  CloseHandle(err[1]);
  if (!started) {
    CloseHandle(in[1]);
    CloseHandle(out[0]);
    CloseHandle(err[0]);
    throw std::runtime_error("CreateProcessW failed: " + std::to_string(GetLastError()));
  }
  CloseHandle(pi.hThread);

  // Feed the input and read both outputs on threads of their own, so a program
  // that does not read its input, or fills one pipe, cannot block us.
  RunResult result;
  // Capturing `input` by reference is sound because the thread is joined before this function
  // returns. Chunks of at most 65536 bytes keep the size within a DWORD.
  std::thread feeder([pipe = in[1], &input] {
    size_t done = 0;
    while (done < input.size()) {
      DWORD n = 0;
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(input.size() - done, 65536));
      if (!::WriteFile(pipe, input.data() + done, chunk, &n, nullptr) || n == 0) break;
      done += n;
    }
    CloseHandle(pipe);
  });
  std::thread error_reader([pipe = err[0], &result] { Drain(pipe, &result.err); });
  // Standard output is read on this thread and standard error on another. They fill different
  // strings of `result`, so no lock is needed.
  Drain(out[0], &result.out);
  error_reader.join();
  feeder.join();
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  // Codes above the int range turn negative: 0xC0000005, an access violation, is reported as
  // -1073741819.
  result.exit_code = static_cast<int>(code);
  return result;
}

void SetMtime(const std::string& path, long long seconds, long nanoseconds) {
  // The backup flag lets the call open directories as well as files, and only the right to write
  // attributes is requested.
  HANDLE h = CreateFileW(Wide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  // Seconds are moved to the 1601 epoch and scaled to 100 ns steps, so second 0 becomes
  // 116444736000000000. Nanoseconds lose what is below one step: 250 adds 2.
  const unsigned long long ticks =
      static_cast<unsigned long long>(seconds + kEpochDifference) * 10000000ULL +
      static_cast<unsigned long long>(nanoseconds / 100);
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  BOOL ok = SetFileTime(h, nullptr, &ft, &ft);
  CloseHandle(h);
  ASSERT_TRUE(ok) << path;
}

long long MtimeSeconds(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) return -1;
  // The two halves are joined and the division drops the fraction of a second before the epoch is
  // moved back to 1970.
  const unsigned long long ticks =
      (static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) |
      data.ftLastWriteTime.dwLowDateTime;
  return static_cast<long long>(ticks / 10000000ULL) - kEpochDifference;
}

unsigned FileMode(const std::string& path) {
  DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444u : 0666u;
}

unsigned long long FileIdentity(const std::string& path) {
  // An access mask of 0 is enough to query a file's information, so this works without the right
  // to read its contents.
  HANDLE h =
      CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION info;
  BOOL ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!ok) return 0;
  return (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

void SetMode(const std::string& path, unsigned mode) {
  const std::wstring name = Wide(path);
  DWORD attributes = GetFileAttributesW(name.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << path;
  // One write bit for owner, group or others is enough to make the file writable: 0555 & 0222 is
  // 0, while 0644 & 0222 is 0200. The other attributes are kept.
  if ((mode & 0222) == 0) {
    attributes |= FILE_ATTRIBUTE_READONLY;
  } else {
    attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  }
  ASSERT_TRUE(SetFileAttributesW(name.c_str(), attributes)) << path;
}

}  // namespace kelmot::test
