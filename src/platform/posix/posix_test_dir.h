// Test helper for the POSIX backend's tests: a fresh temporary directory,
// removed with everything in it when the object goes.
#ifndef KELMOT_PLATFORM_POSIX_POSIX_TEST_DIR_H_
#define KELMOT_PLATFORM_POSIX_POSIX_TEST_DIR_H_

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kelmot::posix {

class TestDir {
 public:
  TestDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kelmot-posix-XXXXXX";
    root_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TestDir() {
    if (root_.empty()) return;
    // Make everything removable again (tests leave read-only files and directories).
    std::error_code ec;
    for (auto& entry : std::filesystem::recursive_directory_iterator(root_, ec)) {
      if (!entry.is_symlink()) chmod(entry.path().c_str(), 0700);
    }
    std::filesystem::remove_all(root_, ec);
  }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  const std::string& root() const { return root_; }
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

  // Writes a file (directories above it must exist) and returns its path.
  std::string Write(const std::string& relative, const std::string& content,
                    mode_t mode = 0644) const {
    std::string path = Path(relative);
    unlink(path.c_str());
    std::ofstream(path, std::ios::binary) << content;
    chmod(path.c_str(), mode);
    return path;
  }
  std::string Read(const std::string& relative) const {
    std::ifstream in(Path(relative), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string MakeDir(const std::string& relative) const {
    std::string path = Path(relative);
    mkdir(path.c_str(), 0755);
    return path;
  }
  // Names in a directory (relative to the root), "." and ".." left out, sorted.
  std::vector<std::string> Names(const std::string& relative = "") const {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& entry : std::filesystem::directory_iterator(Path(relative), ec)) {
      names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Names of leftover temporary files of the program anywhere in a directory.
  std::vector<std::string> Leftovers(const std::string& relative = "") const {
    std::vector<std::string> found;
    for (const std::string& name : Names(relative)) {
      if (name.starts_with(".kelmot-tmp-")) found.push_back(name);
    }
    return found;
  }

 private:
  std::string root_;
};

}  // namespace kelmot::posix

#endif  // KELMOT_PLATFORM_POSIX_POSIX_TEST_DIR_H_
