// The parts of the end-to-end support that are the same on every system.
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kelmot::test {

namespace fs = std::filesystem;

// The old entry is erased before the new one is added, so the name appears at most once. The
// prefix includes '=', so removing HOME leaves an entry such as HOMEDRIVE=C: alone.
void KelmotSandbox::SetEnv(const std::string& name, const char* value) {
  std::string prefix = name + "=";
  std::erase_if(env_, [&prefix](const std::string& e) {
    if (e.size() < prefix.size()) return false;
#ifdef _WIN32
    // Variable names are case-insensitive on Windows.
    for (size_t i = 0; i < prefix.size(); ++i) {
      // std::tolower is undefined for negative values, which plain char can hold for UTF-8 bytes;
      // hence the casts.
      if (std::tolower(static_cast<unsigned char>(e[i])) !=
          std::tolower(static_cast<unsigned char>(prefix[i])))
        return false;
    }
    return true;
#else
    return e.compare(0, prefix.size(), prefix) == 0;
#endif
  });
  if (value != nullptr) env_.push_back(prefix + value);
}

RunResult KelmotSandbox::Run(const std::vector<std::string>& args, const std::string& input) const {
  return Spawn(BinaryPath(), args, input);
}

void WriteFile(const std::string& path, const std::string& content) {
  const fs::path p = FsPath(path);
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(f.good()) << "cannot write " << path;
  f << content;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(FsPath(path), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void MakeDir(const std::string& path) {
  fs::create_directories(FsPath(path));
}

bool Exists(const std::string& path) {
  std::error_code ec;
  // symlink_status looks at the link itself and not at its target. An error yields a status that
  // counts as not existing, so the answer is false and nothing is thrown.
  return fs::exists(fs::symlink_status(FsPath(path), ec));
}

std::string Crlf(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Looking back at the input keeps existing pairs intact: "a\nb\r\n" becomes "a\r\nb\r\n".
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

}  // namespace kelmot::test
