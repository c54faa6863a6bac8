#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_test_dir.h"

namespace kelmot::posix {
namespace {

struct Seen {
  EntryKind kind;
  FileData data;
  int count = 0;
};

class Collector : public DirVisitor {
 public:
  void OnEntry(std::string_view name, EntryKind kind, const FileData& data) override {
    Seen& seen = entries[std::string(name)];
    seen.kind = kind;
    seen.data = data;
    ++seen.count;
  }
  std::map<std::string, Seen> entries;
};

// Runs each test in UTC so that DOS times are predictable.
class PosixDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    if (tz != nullptr) saved_tz_ = tz;
    had_tz_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    tzset();
    platform_ = NewDefaultPlatform();
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", saved_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  void SetMtime(const std::string& path, time_t seconds) {
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  TestDir dir_;
  std::unique_ptr<Platform> platform_;
  std::string saved_tz_;
  bool had_tz_ = false;
};

// 2024-12-14 10:01:33 UTC, and its DOS word (seconds halved, rounded down).
constexpr time_t kStamp = 1734170493;
const int32_t kStampDos = DosTime(2024, 12, 14, 10, 1, 33);

TEST_F(PosixDirTest, ListsEveryKindOfEntry) {
  dir_.Write("plain.txt", "12345");
  dir_.Write(".hidden", "ab");
  dir_.Write("ro.txt", "abc", 0444);
  dir_.Write(".kelmot-tmp-1234", "half a copy");
  dir_.MakeDir("sub");
  dir_.MakeDir(".cache");
  ASSERT_EQ(mkfifo(dir_.Path("fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("plain.txt", dir_.Path("link-file").c_str()), 0);
  ASSERT_EQ(symlink("ro.txt", dir_.Path(".link-ro").c_str()), 0);
  ASSERT_EQ(symlink("sub", dir_.Path("link-dir").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", dir_.Path("dangling").c_str()), 0);
  ASSERT_EQ(symlink("fifo", dir_.Path("link-fifo").c_str()), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sock_path = dir_.Path("sock");
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  sock_path.copy(addr.sun_path, sock_path.size());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(sock);
  SetMtime(dir_.Path("plain.txt"), kStamp);

  const struct {
    const char* name;
    EntryKind kind;
    uint32_t attr;
    int32_t size;
  } cases[] = {
      {"plain.txt", EntryKind::kFile, kAttrArchive, 5},
      {".hidden", EntryKind::kFile, kAttrArchive | kAttrHidden, 2},
      {"ro.txt", EntryKind::kFile, kAttrArchive | kAttrReadOnly, 3},
      // A link to a file has its target's data; the hidden bit comes from the link's name.
      {"link-file", EntryKind::kFile, kAttrArchive, 5},
      {".link-ro", EntryKind::kFile, kAttrArchive | kAttrReadOnly | kAttrHidden, 3},
      {"sub", EntryKind::kDirectory, kAttrDirectory, 0},
      {".cache", EntryKind::kDirectory, kAttrDirectory | kAttrHidden, 0},
      {"link-dir", EntryKind::kSkipped, 0, 0},
      {"dangling", EntryKind::kSkipped, 0, 0},
      {"fifo", EntryKind::kSkipped, 0, 0},
      {"link-fifo", EntryKind::kSkipped, 0, 0},
      {"sock", EntryKind::kSkipped, 0, 0},
      {".kelmot-tmp-1234", EntryKind::kSkipped, 0, 0},
      {".", EntryKind::kSkipped, 0, 0},
      {"..", EntryKind::kSkipped, 0, 0},
  };
  for (const std::string& path : {dir_.root(), dir_.root() + "/"}) {
    Collector seen;
    ASSERT_EQ(platform_->ListDirectory(path, &seen), 0);
    EXPECT_EQ(seen.entries.size(), std::size(cases));
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto it = seen.entries.find(c.name);
      ASSERT_NE(it, seen.entries.end());
      EXPECT_EQ(it->second.count, 1);
      EXPECT_EQ(it->second.kind, c.kind);
      if (c.kind == EntryKind::kSkipped) continue;
      EXPECT_EQ(it->second.data.attr, c.attr);
      EXPECT_EQ(it->second.data.size, c.size);
    }
    EXPECT_EQ(DosTimeOfExact(seen.entries["plain.txt"].data.exact_time), kStampDos);
    EXPECT_EQ(DosTimeOfExact(seen.entries["link-file"].data.exact_time), kStampDos);
  }
}

TEST_F(PosixDirTest, FailedListingReportsNothing) {
  std::string file = dir_.Write("file", "x");
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {dir_.Path("missing"), ENOENT},
      {file, ENOTDIR},
      {"", ENOENT},
  };
  for (const auto& c : cases) {
    Collector seen;
    EXPECT_EQ(platform_->ListDirectory(c.path, &seen), c.error) << c.path;
    EXPECT_TRUE(seen.entries.empty()) << c.path;
  }
}

// A directory that can be read but not searched (mode 644) lists its names,
// but no file in it can be examined: the listing fails with EACCES, so that a
// scan cannot take its files for deleted. Its subdirectories are still known
// by their listed type. Run as an unprivileged user (root may search anything).
TEST_F(PosixDirTest, EntryThatCannotBeExaminedFailsTheListing) {
  dir_.MakeDir("locked");
  dir_.MakeDir("locked/sub");
  dir_.Write("locked/file.txt", "x");
  ASSERT_EQ(chmod(dir_.root().c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir_.Path("locked").c_str(), 0644), 0);
  auto check = [&]() -> int {
    Collector seen;
    int rc = platform_->ListDirectory(dir_.Path("locked"), &seen);
    if (rc != EACCES) return 1;
    if (seen.entries["sub"].kind != EntryKind::kDirectory) return 2;
    if (seen.entries["file.txt"].kind == EntryKind::kFile) return 3;
    return 0;
  };
  if (geteuid() != 0) {
    EXPECT_EQ(check(), 0);
    return;
  }
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0) {
      _exit(9);
    }
    _exit(check());
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(PosixDirTest, QueriesTellKindsApart) {
  std::string file = dir_.Write("file", "x");
  std::string sub = dir_.MakeDir("sub");
  ASSERT_EQ(symlink("file", dir_.Path("link").c_str()), 0);
  ASSERT_EQ(symlink("sub", dir_.Path("dirlink").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", dir_.Path("dangling").c_str()), 0);
  ASSERT_EQ(mkfifo(dir_.Path("fifo").c_str(), 0644), 0);
  const struct {
    std::string path;
    bool file, directory, exists;
  } cases[] = {
      {file, true, false, true},
      {sub, false, true, true},
      {sub + "/", false, true, true},
      {dir_.Path("link"), true, false, true},
      {dir_.Path("dirlink"), false, true, true},
      {dir_.Path("dangling"), false, false, true},
      {dir_.Path("fifo"), false, false, true},
      {dir_.Path("missing"), false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform_->FileExists(c.path), c.file) << c.path;
    EXPECT_EQ(platform_->DirectoryExists(c.path), c.directory) << c.path;
    EXPECT_EQ(platform_->PathExists(c.path), c.exists) << c.path;
  }
}

TEST_F(PosixDirTest, GetFileDataFollowsLinksAndMarksDirectories) {
  std::string file = dir_.Write(".profile", "hello", 0444);
  SetMtime(file, kStamp);
  ASSERT_EQ(symlink(".profile", dir_.Path("link").c_str()), 0);
  std::string sub = dir_.MakeDir("sub");

  FileData data;
  ASSERT_EQ(platform_->GetFileData(file, &data), 0);
  EXPECT_EQ(data.time, kStampDos);
  EXPECT_EQ(data.size, 5);
  EXPECT_EQ(data.attr, kAttrArchive | kAttrReadOnly | kAttrHidden);

  ASSERT_EQ(platform_->GetFileData(dir_.Path("link"), &data), 0);
  EXPECT_EQ(data.size, 5);
  EXPECT_EQ(data.attr, kAttrArchive | kAttrReadOnly);

  ASSERT_EQ(platform_->GetFileData(sub + "/", &data), 0);
  EXPECT_EQ(data.attr & kAttrDirectory, kAttrDirectory);
  EXPECT_EQ(data.attr & kAttrArchive, 0u);

  EXPECT_EQ(platform_->GetFileData(dir_.Path("missing"), &data), ENOENT);
}

}  // namespace
}  // namespace kelmot::posix
