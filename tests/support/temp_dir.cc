/*
 * Makes uniquely named temporary directories, offers small file operations inside them, and
 * removes them with all their contents. The constructor stores the new directory in path_; the
 * file operations join a relative name to it through Path, and the destructor hands it to
 * RemoveTree. Strings hold UTF-8 and pass through FsPath on the way to the filesystem library and
 * through Utf8 on the way back.
 */
#include "support/temp_dir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace kelmot::test {

namespace fs = std::filesystem;

std::string Native(std::string path) {
  if constexpr (kSeparator != '/') {
    for (char& c : path) {
      if (c == '/') c = kSeparator;
    }
  }
  return path;
}

fs::path FsPath(const std::string& utf8) {
  // The char8_t string tells fs::path that the bytes are UTF-8; a plain string would be read in
  // the active code page on Windows.
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

namespace {

std::string Utf8(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path TempRoot() {
#ifndef _WIN32
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  if (tmp != nullptr && *tmp != '\0') return fs::path(tmp);
  return fs::path("/tmp");
#else
  return fs::temp_directory_path();
#endif
}

}  // namespace

TempDir::TempDir(const std::string& prefix) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  const fs::path root = TempRoot();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::string name = prefix + "-" + std::to_string(random() % 1000000) + "-" +
                             std::to_string(counter++) + "-" + std::to_string(ticks % 100000);
    std::error_code ec;
    fs::path candidate = root / FsPath(name);
    // create_directory returns false for a directory that already exists, so a name taken by
    // another process leads to another attempt and is not shared.
    if (fs::create_directory(candidate, ec) && !ec) {
      path_ = Utf8(candidate.make_preferred());
      while (path_.size() > 1 && path_.back() == kSeparator) path_.pop_back();
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory in " + Utf8(root));
}

TempDir::~TempDir() {
  RemoveTree(path_);
}

std::string TempDir::Path(const std::string& relative) const {
  return path_ + kSeparator + Native(relative);
}

std::string TempDir::Write(const std::string& relative, const std::string& content) const {
  const std::string path = Path(relative);
  std::error_code ec;
  fs::create_directories(FsPath(path).parent_path(), ec);
  std::ofstream(FsPath(path), std::ios::binary | std::ios::trunc) << content;
  return path;
}

std::string TempDir::Read(const std::string& relative) const {
  std::ifstream in(FsPath(Path(relative)), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string TempDir::MakeDir(const std::string& relative) const {
  const std::string path = Path(relative);
  std::error_code ec;
  fs::create_directories(FsPath(path), ec);
  return path;
}

std::vector<std::string> TempDir::Names(const std::string& relative) const {
  std::vector<std::string> names;
  std::error_code ec;
  // If the directory cannot be opened, the iterator equals the end and the list stays empty.
  for (const auto& entry : fs::directory_iterator(FsPath(Path(relative)), ec)) {
    names.push_back(Utf8(entry.path().filename()));
  }
  // Directory order is unspecified, so sorting lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  const fs::path top = FsPath(path);
  // POSIX: directories without write or search permission; Windows: the
  // read-only attribute (which permissions() clears when write is added).
  auto writable = [](const fs::path& p) {
    std::error_code ignored;
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ignored);
  };
  if (fs::is_directory(fs::symlink_status(top, ec))) {
    // The top must be made accessible before the iterator opens it. Below it, the iterator enters
    // a directory only when incremented, after the loop body has already widened that directory's
    // permissions.
    writable(top);
    for (auto it = fs::recursive_directory_iterator(
             top, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      // permissions() follows links, so a link is skipped to leave its target, perhaps outside the
      // tree, unchanged.
      if (!it->is_symlink(ec)) writable(it->path());
    }
  }
  // Links are removed as links. Errors end up in `ec`, so the destructor does not throw over a
  // missing or stubborn tree.
  fs::remove_all(top, ec);
}

}  // namespace kelmot::test
