// Stand-in until the POSIX backend is built.
#include <cerrno>

#include "platform/platform.h"

namespace kelmot {

namespace {
class StubPlatform : public Platform {
 public:
  int PlatformId() override { return 2; }
  std::string ExecutablePath() override { return {}; }
  std::string LogTimestamp() override { return {}; }
  std::string ErrorText(int) override { return {}; }
  bool IsDiskFull(int code) override { return code == ENOSPC; }
  bool FileExists(const std::string&) override { return false; }
  bool DirectoryExists(const std::string&) override { return false; }
  bool PathExists(const std::string&) override { return false; }
  int GetFileData(const std::string&, FileData*) override { return ENOSYS; }
  int ListDirectory(const std::string&, DirVisitor*) override { return ENOSYS; }
  int SetAttributes(const std::string&, uint32_t) override { return ENOSYS; }
  void EnsureDirectoryPath(const std::string&) override {}
  int CopyFile(const std::string&, const std::string&, const FileData*) override { return ENOSYS; }
  int DeleteFile(const std::string&) override { return ENOSYS; }
  int GetSecurity(const std::string&, SecurityInfo*) override { return ENOSYS; }
  int SetSecurity(const std::string&, const SecurityInfo&) override { return ENOSYS; }
  int EnablePrivileges() override { return 0; }
  std::unique_ptr<SequentialFile> OpenRead(const std::string&, int* error) override {
    *error = ENOSYS;
    return nullptr;
  }
  std::unique_ptr<WritableFile> NewAtomicFile(const std::string&, int* error) override {
    *error = ENOSYS;
    return nullptr;
  }
  std::unique_ptr<WritableFile> NewTruncatedFile(const std::string&, int* error) override {
    *error = ENOSYS;
    return nullptr;
  }
  int AppendToFile(const std::string&, std::string_view, bool) override { return ENOSYS; }
};
}  // namespace

std::unique_ptr<Platform> NewPosixPlatform() { return std::make_unique<StubPlatform>(); }

}  // namespace kelmot
