#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_test_dir.h"

namespace kelmot::posix {
namespace {

class PosixCopyTest : public ::testing::Test {
 protected:
  struct stat Stat(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
  }

  TestDir dir_;
  std::unique_ptr<Platform> platform_ = NewPosixPlatform();
};

TEST_F(PosixCopyTest, CopyKeepsContentExactTimeAndModeAndReplacesTarget) {
  dir_.MakeDir("dst");
  std::string big;
  for (int i = 0; i < 3 * 1024 * 1024 + 7; ++i) big += static_cast<char>(i * 7 % 251);
  const struct {
    const char* name;
    std::string content;
    mode_t mode;
  } cases[] = {
      {"empty", "", 0640},
      {"small.txt", "hello", 0751},
      {"big.bin", big, 0444},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string from = dir_.Write(c.name, c.content, c.mode);
    const timespec times[2] = {{1500000000, 111}, {1600000000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, from.c_str(), times, 0), 0);
    std::string to = dir_.Write(std::string("dst/") + c.name, "an older, longer target", 0600);
    FileData expect;
    ASSERT_EQ(platform_->GetFileData(from, &expect), 0);

    ASSERT_EQ(platform_->CopyFile(from, to, &expect), 0);
    EXPECT_EQ(dir_.Read(std::string("dst/") + c.name), c.content);
    struct stat st = Stat(to);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
    EXPECT_TRUE(S_ISREG(st.st_mode));
  }
  EXPECT_TRUE(dir_.Leftovers("dst").empty());
}

TEST_F(PosixCopyTest, CopyOfLinkCopiesItsTargetAndReplacesLinkedTarget) {
  std::string real = dir_.Write("real.txt", "real content");
  ASSERT_EQ(symlink("real.txt", dir_.Path("link.txt").c_str()), 0);
  dir_.MakeDir("dst");
  std::string outside = dir_.Write("outside.txt", "must stay");
  ASSERT_EQ(symlink(outside.c_str(), dir_.Path("dst/copy.txt").c_str()), 0);

  ASSERT_EQ(platform_->CopyFile(dir_.Path("link.txt"), dir_.Path("dst/copy.txt")), 0);
  // The link in the target tree is replaced by a file; what it led to is untouched.
  EXPECT_TRUE(S_ISREG(Stat(dir_.Path("dst/copy.txt")).st_mode));
  EXPECT_EQ(dir_.Read("dst/copy.txt"), "real content");
  EXPECT_EQ(dir_.Read("outside.txt"), "must stay");
}

TEST_F(PosixCopyTest, FailedCopyLeavesOldTargetAndNoTemporaryFile) {
  dir_.MakeDir("dst");
  dir_.MakeDir("srcdir");
  std::string from = dir_.Write("src.txt", "new content");
  ASSERT_EQ(mkfifo(dir_.Path("fifo").c_str(), 0644), 0);
  FileData current;
  ASSERT_EQ(platform_->GetFileData(from, &current), 0);
  FileData other_time = current;
  other_time.time += 1;
  FileData other_size = current;
  other_size.size += 1;

  const struct {
    const char* what;
    std::string from;
    const FileData* expect;
    int error;
  } cases[] = {
      {"missing source", dir_.Path("missing.txt"), nullptr, ENOENT},
      {"source changed time", from, &other_time, ESTALE},
      {"source changed size", from, &other_size, ESTALE},
      {"source is a directory", dir_.Path("srcdir"), nullptr, EISDIR},
      {"source is a FIFO", dir_.Path("fifo"), nullptr, EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string to = dir_.Write("dst/t.txt", "old target");
    EXPECT_EQ(platform_->CopyFile(c.from, to, c.expect), c.error);
    EXPECT_EQ(dir_.Read("dst/t.txt"), "old target");
    EXPECT_TRUE(dir_.Leftovers("dst").empty());
  }

  // The target's directory is missing, or the target is a directory.
  EXPECT_EQ(platform_->CopyFile(from, dir_.Path("nodir/t.txt")), ENOENT);
  dir_.MakeDir("dst/sub");
  dir_.Write("dst/sub/inner", "x");
  EXPECT_EQ(platform_->CopyFile(from, dir_.Path("dst/sub")), EISDIR);
  EXPECT_EQ(dir_.Read("dst/sub/inner"), "x");
  EXPECT_TRUE(dir_.Leftovers("dst").empty());

  if (geteuid() != 0) {  // root may write anywhere
    chmod(dir_.Path("dst").c_str(), 0555);
    EXPECT_EQ(platform_->CopyFile(from, dir_.Path("dst/t.txt")), EACCES);
    chmod(dir_.Path("dst").c_str(), 0755);
    EXPECT_EQ(dir_.Read("dst/t.txt"), "old target");
  }
}

// A real full disk: a small tmpfs, which needs root and a kernel that allows it.
TEST_F(PosixCopyTest, FullDiskAnswersEnospcAndLeavesNothing) {
  std::string mount_point = dir_.MakeDir("small");
  if (geteuid() != 0 || mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{mount_point};
  std::string from = dir_.Write("big.bin", std::string(1024 * 1024, 'z'));
  std::string to = dir_.Write("small/big.bin", "old");
  int error = platform_->CopyFile(from, to);
  EXPECT_EQ(error, ENOSPC);
  EXPECT_TRUE(platform_->IsDiskFull(error));
  EXPECT_EQ(dir_.Read("small/big.bin"), "old");
  EXPECT_TRUE(dir_.Leftovers("small").empty());
}

TEST_F(PosixCopyTest, DeleteRefusesReadOnlyFiles) {
  std::string outside = dir_.Write("ro-target", "x", 0444);
  ASSERT_EQ(symlink("ro-target", dir_.Path("link").c_str()), 0);
  dir_.MakeDir("sub");
  const struct {
    const char* name;
    int error;
    bool stays;
  } cases[] = {
      {"plain", 0, false},        {"readonly", EACCES, true},
      {"link", 0, false},  // the link goes; the read-only file it leads to stays
      {"missing", ENOENT, false}, {"sub", EISDIR, true},
  };
  dir_.Write("plain", "x", 0644);
  dir_.Write("readonly", "x", 0444);
  for (const auto& c : cases) {
    EXPECT_EQ(platform_->DeleteFile(dir_.Path(c.name)), c.error) << c.name;
    EXPECT_EQ(platform_->PathExists(dir_.Path(c.name)), c.stays) << c.name;
  }
  EXPECT_TRUE(platform_->FileExists(outside));
}

TEST_F(PosixCopyTest, SetAttributesChangesOnlyWriteBits) {
  const struct {
    mode_t before;
    uint32_t attr;
    mode_t after;
  } cases[] = {
      {0664, kAttrReadOnly, 0444},
      {0751, kAttrReadOnly | kAttrHidden | kAttrSystem, 0551},
      {0444, kAttrArchive, 0644},
      {0440, 0, 0640},
      {0644, kAttrHidden | kAttrArchive, 0644},
  };
  for (const auto& c : cases) {
    std::string path = dir_.Write("f", "x", c.before);
    EXPECT_EQ(platform_->SetAttributes(path, c.attr), 0);
    EXPECT_EQ(Stat(path).st_mode & 07777, c.after) << std::oct << c.before << " " << c.attr;
  }
  EXPECT_EQ(platform_->SetAttributes(dir_.Path("missing"), 0), ENOENT);
}

TEST_F(PosixCopyTest, EnsureDirectoryPathMakesEveryMissingLevel) {
  platform_->EnsureDirectoryPath(dir_.Path("a/b/c/"));
  EXPECT_TRUE(platform_->DirectoryExists(dir_.Path("a/b/c")));
  platform_->EnsureDirectoryPath(dir_.Path("a/b/c"));  // already there
  platform_->EnsureDirectoryPath(dir_.Path("a//x/y"));
  EXPECT_TRUE(platform_->DirectoryExists(dir_.Path("a/x/y")));
  // A level that is a file stops it; nothing is reported.
  dir_.Write("file", "x");
  platform_->EnsureDirectoryPath(dir_.Path("file/sub"));
  EXPECT_FALSE(platform_->DirectoryExists(dir_.Path("file/sub")));
  EXPECT_TRUE(platform_->FileExists(dir_.Path("file")));
  platform_->EnsureDirectoryPath("/");
  platform_->EnsureDirectoryPath("");
}

}  // namespace
}  // namespace kelmot::posix
