// A fresh temporary directory for one test, removed with everything in it
// (read-only files and directories included) when the object goes.
#ifndef KELMOT_TESTS_SUPPORT_TEMP_DIR_H_
#define KELMOT_TESTS_SUPPORT_TEMP_DIR_H_

#include <filesystem>
#include <string>
#include <vector>

namespace kelmot::test {

// The system's path separator, as the program writes it.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// `path` with every '/' replaced by the system's separator.
std::string Native(std::string path);

// A UTF-8 name as a std::filesystem path (a plain std::string would be taken in
// the ANSI code page on Windows).
std::filesystem::path FsPath(const std::string& utf8);

class TempDir {
 public:
  // Makes <system temporary folder>/<prefix>-<unique> (TMPDIR on POSIX).
  explicit TempDir(const std::string& prefix = "kelmot-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory, in the system's form, without a trailing separator.
  const std::string& path() const { return path_; }
  // path() + separator + `relative` ('/' in `relative` becomes the separator).
  std::string Path(const std::string& relative) const;

  // Writes a file (its directories are made) and returns its path.
  std::string Write(const std::string& relative, const std::string& content) const;
  // The file's content ("" when it cannot be read).
  std::string Read(const std::string& relative) const;
  // Makes a directory and its parents; returns its path.
  std::string MakeDir(const std::string& relative) const;
  // The names in a directory, sorted.
  std::vector<std::string> Names(const std::string& relative = "") const;

 private:
  std::string path_;
};

// Removes `path` and everything below it, first giving the owner write access
// where it was taken away; failures are ignored.
void RemoveTree(const std::string& path);

}  // namespace kelmot::test

#endif  // KELMOT_TESTS_SUPPORT_TEMP_DIR_H_
