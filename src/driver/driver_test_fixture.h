// Test fixture for the driver's units: the real platform, but with the
// executable placed in a fresh temporary directory and a fixed log time stamp,
// HOME pointing to that directory's home/ (XDG_CONFIG_HOME and XDG_STATE_HOME
// unset) and APPDATA to its appdata/, the run state reset, and the console
// captured.
#ifndef KELMOT_DRIVER_DRIVER_TEST_FIXTURE_H_
#define KELMOT_DRIVER_DRIVER_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "platform/platform.h"
#include "run/run_state.h"
#include "support/environment.h"
#include "support/fault_platform.h"
#include "support/temp_dir.h"

namespace kelmot {

// The default backend (through the forwarding test platform, which injects
// nothing here) with its own executable path and log time.
class TestPlatform : public test::FaultPlatform {
 public:
  std::string ExecutablePath() override { return exe_path; }
  std::string LogTimestamp() override { return "01.02.2024 10:01:33"; }
  std::string exe_path;
};

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    platform_.exe_path = Path("kelmot");
    // The per-user files of the code under test must never reach the real home.
    for (const char* name : kUserVariables) {
      const char* value = getenv(name);
      if (value != nullptr) saved_environment_.emplace_back(name, value);
      test::SetVariable(name, nullptr);
    }
    test::SetVariable("HOME", Path("home").c_str());
    test::SetVariable("APPDATA", Path("appdata").c_str());
    SetPlatform(&platform_);
    ResetRunState();
    SetConsoleCaptureForTest(&console_);
  }
  void TearDown() override {
    SetConsoleCaptureForTest(nullptr);
    SetPlatform(nullptr);
    ResetRunState();
    for (const char* name : kUserVariables) test::SetVariable(name, nullptr);
    for (const auto& [name, value] : saved_environment_) test::SetVariable(name, value.c_str());
  }

  // root_ + separator + name ('/' in `name` is the separator).
  std::string Path(const std::string& name) const { return dir_.Path(name); }
  std::string Write(const std::string& name, const std::string& content) const {
    return dir_.Write(name, content);
  }
  std::string Read(const std::string& name) const { return dir_.Read(name); }
  bool Exists(const std::string& name) const {
    std::error_code ec;
    return std::filesystem::exists(test::FsPath(Path(name)), ec);
  }
  // Makes a directory (and its parents).
  void MakeDir(const std::string& name) const { dir_.MakeDir(name); }
  // Takes write permission away (Windows: sets the read-only attribute).
  static void MakeReadOnly(const std::string& path) {
    std::filesystem::permissions(test::FsPath(path),
                                 std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
  }
  // Removes a file.
  void Remove(const std::string& name) const {
    std::error_code ec;
    std::filesystem::remove(test::FsPath(Path(name)), ec);
  }

  static constexpr const char* kUserVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME",
                                                   "APPDATA"};

  test::TempDir dir_{"kelmot-driver"};
  TestPlatform platform_;
  std::string root_;  // dir_.path()
  std::vector<std::pair<std::string, std::string>> saved_environment_;
  std::string console_;
};

}  // namespace kelmot

#endif  // KELMOT_DRIVER_DRIVER_TEST_FIXTURE_H_
