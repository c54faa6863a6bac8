// Test fixture for the driver's units: the real POSIX platform, but with the
// executable placed in a fresh temporary directory and a fixed log time stamp,
// HOME pointing to that directory's home/ (XDG_CONFIG_HOME and XDG_STATE_HOME
// unset), the run state reset, and the console captured.
#ifndef KELMOT_DRIVER_DRIVER_TEST_FIXTURE_H_
#define KELMOT_DRIVER_DRIVER_TEST_FIXTURE_H_

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "platform/platform.h"
#include "platform/posix/posix_internal.h"
#include "run/run_state.h"

namespace kelmot {

class TestPlatform : public posix::PosixPlatform {
 public:
  std::string ExecutablePath() override { return exe_path; }
  std::string LogTimestamp() override { return "01.02.2024 10:01:33"; }
  std::string exe_path;
};

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kelmot-driver-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    platform_.exe_path = root_ + "/kelmot";
    // The per-user files of the code under test must never reach the real home.
    for (const char* name : kUserVariables) {
      const char* value = getenv(name);
      if (value != nullptr) saved_environment_.emplace_back(name, value);
      unsetenv(name);
    }
    setenv("HOME", Path("home").c_str(), 1);
    SetPlatform(&platform_);
    ResetRunState();
    SetConsoleCaptureForTest(&console_);
  }
  void TearDown() override {
    SetConsoleCaptureForTest(nullptr);
    SetPlatform(nullptr);
    ResetRunState();
    for (const char* name : kUserVariables) unsetenv(name);
    for (const auto& [name, value] : saved_environment_) setenv(name.c_str(), value.c_str(), 1);
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(root_, ec)) {
      if (!e.is_symlink()) chmod(e.path().c_str(), 0700);
    }
    std::filesystem::remove_all(root_, ec);
  }

  std::string Path(const std::string& name) const { return root_ + "/" + name; }
  std::string Write(const std::string& name, const std::string& content) const {
    std::ofstream(Path(name), std::ios::binary) << content;
    return Path(name);
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Exists(const std::string& name) const { return access(Path(name).c_str(), F_OK) == 0; }

  static constexpr const char* kUserVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"};

  TestPlatform platform_;
  std::string root_;
  std::vector<std::pair<std::string, std::string>> saved_environment_;
  std::string console_;
};

}  // namespace kelmot

#endif  // KELMOT_DRIVER_DRIVER_TEST_FIXTURE_H_
