// Helpers shared by the end-to-end tests of the commands.
#ifndef KELMOT_TESTS_E2E_E2E_UTIL_H_
#define KELMOT_TESTS_E2E_E2E_UTIL_H_

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "support/temp_dir.h"

namespace kelmot::test {

// The DOS date-time word of a modification time, as the program stores it.
inline int32_t DosTimeOf(long long seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm;
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  uint32_t date =
      static_cast<uint32_t>((tm.tm_year + 1900 - 1980) * 512 + (tm.tm_mon + 1) * 32 + tm.tm_mday);
  uint32_t tod = static_cast<uint32_t>(tm.tm_hour * 2048 + tm.tm_min * 32 + tm.tm_sec / 2);
  return static_cast<int32_t>((date << 16) | tod);
}

// The code and text of an error as the program reports it: access refused,
// and a folder of the path missing.
#ifdef _WIN32
inline const std::string kAccessDeniedError = "(5) Access denied";
inline const std::string kMissingFolderCode = "(3) ";
#else
inline const std::string kAccessDeniedError = "(13) Permission denied";
inline const std::string kMissingFolderCode = "(2) ";
#endif

// A file line as a set file of an older version holds it: "key | time |
// size | attr" ('/' in `key` is the system's separator).
inline std::string ClassicLine(const std::string& key, long long mtime, int size, int attr) {
  return Native(key) + " | " + std::to_string(DosTimeOf(mtime)) + " | " + std::to_string(size) +
         " | " + std::to_string(attr) + "\r\n";
}

// One saved file line of a file with a modification time of whole seconds:
// the classic fields, the exact time and size and, on POSIX, the permission
// bits (in octal, as saved).
inline std::string FileLine(const std::string& key, long long mtime, int size, int attr,
                            int mode = 0644) {
  std::string line = ClassicLine(key, mtime, size, attr);
  line.resize(line.size() - 2);
  line += " | " + std::to_string(mtime) + "000000000 | " + std::to_string(size);
#ifndef _WIN32
  char bits[8];
  snprintf(bits, sizeof bits, "0%o", mode);
  line += std::string(" | ") + bits;
#else
  (void)mode;
#endif
  return line + "\r\n";
}

// A set file with one directory pair and, when `list` is given, its stored
// destination list (already in saved form).
inline std::string OnePairSet(const std::string& source, const std::string& destination,
                              const std::string& list = "", const std::string& adestination = "") {
  return "[List0]\r\n*source=" + source + "\r\n*destination=" + destination +
         "\r\n*adestination=" + adestination + "\r\n" + list;
}

// The console totals block of a backup run.
inline std::string BackupTotals(int copied, long long bytes, int errors, int found_new,
                                int updated) {
  return "Total:\r\n   Copied:" + std::to_string(copied) + "  bytes " + std::to_string(bytes) +
         "\r\n   Errors:" + std::to_string(errors) +
         "\r\n\r\nFound:\r\n   new files:" + std::to_string(found_new) +
         "\r\n   updated files:" + std::to_string(updated) + "\r\n";
}

inline bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The names in a folder, sorted; empty when it is missing.
inline std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(FsPath(folder), error)) {
    std::u8string name = entry.path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kelmot::test

#endif  // KELMOT_TESTS_E2E_E2E_UTIL_H_
