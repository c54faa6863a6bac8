/*
 * Runs the platform's file operations on real files in a temporary directory and checks both the
 * errno value they return and what is on disk afterwards. A typical test builds a source tree,
 * calls the platform with a root and a key relative to it, then looks at the result with plain
 * system calls rather than through the code under test. Failed copies are judged by three things
 * together: the code, the old target's content and the absence of temporary files. Several cases
 * depend on the user: mounting needs root, while the check of a write-protected folder is left out
 * for root.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/posix_test_dir.h"

namespace kelmot::posix {
namespace {

// GoogleTest makes a new fixture object for each test, so each starts with its own directory and
// platform, and file names such as "big.bin" can be used again without clashes.
class PosixCopyTest : public ::testing::Test {
 protected:
  // Uses lstat, so a symbolic link is reported as a link and not as the file it leads to; the
  // check that a copy replaced a link depends on this. A failed call is recorded as a test
  // failure, but the function still returns, with a zeroed struct.
  struct stat Stat(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
  }

  // Must stay the first member: root_ and dst_ are built from it, and members are initialized in
  // the order of their declaration.
  TestDir dir_;
  std::string root_ = dir_.Path("");
  // Only the path is made here. A test that copies into it has to create the folder first, since a
  // copy does not make missing folders and answers ENOENT. The final slash lets a key be appended
  // directly.
  std::string dst_ = dir_.Path("dst/");
  std::unique_ptr<Platform> platform_ = NewDefaultPlatform();
};

TEST_F(PosixCopyTest, CopyKeepsContentExactTimeAndModeAndReplacesTarget) {
  dir_.MakeDir("dst");
  std::string big;
  // The pattern repeats every 251 bytes, which does not divide the 1 MiB copy buffer, so a block
  // written to the wrong place shows: byte 0 is 0, but byte 1048576 is 39. With plain reads and
  // writes, the length takes three full buffers and a last one of 7 bytes.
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
    // Access time first, then modification time. They are set before GetFileData is called, as the
    // copy compares the source with what that call recorded. The odd nanoseconds show a copy that
    // keeps whole seconds only.
    const timespec times[2] = {{1500000000, 111}, {1600000000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, from.c_str(), times, 0), 0);
    // Longer than the first two sources, so bytes left over from the old file would show in the
    // content; its mode 0600 differs from that of all three sources.
    std::string to = dir_.Write(std::string("dst/") + c.name, "an older, longer target", 0600);
    FileData expect;
    ASSERT_EQ(platform_->GetFileData(from, &expect), 0);

    // The source with mode 0444 can be copied like the others because the mode is put on the open
    // temporary file after its data has been written.
    ASSERT_EQ(platform_->CopyFileAt(root_, dst_, c.name, &expect), 0);
    EXPECT_EQ(dir_.Read(std::string("dst/") + c.name), c.content);
    struct stat st = Stat(to);
    // The mask 07777 also covers the set-user-ID, set-group-ID and sticky bits, so an unwanted one
    // of these fails the test too.
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
    EXPECT_TRUE(S_ISREG(st.st_mode));
  }
  EXPECT_TRUE(dir_.Leftovers("dst").empty());
}

TEST_F(PosixCopyTest, CopyOfLinkCopiesItsTargetAndReplacesLinkedTarget) {
  dir_.Write("real.txt", "real content");
  ASSERT_EQ(symlink("real.txt", dir_.Path("copy.txt").c_str()), 0);
  dir_.MakeDir("dst");
  std::string outside = dir_.Write("outside.txt", "must stay");
  ASSERT_EQ(symlink(outside.c_str(), dir_.Path("dst/copy.txt").c_str()), 0);

  // Links are treated differently on the two sides: opening the source follows a link in the last
  // place of the key, while the rename onto the target replaces the directory entry itself.
  ASSERT_EQ(platform_->CopyFileAt(root_, dst_, "copy.txt"), 0);
  // The link in the target tree is replaced by a file; what it led to is untouched.
  EXPECT_TRUE(S_ISREG(Stat(dir_.Path("dst/copy.txt")).st_mode));
  EXPECT_EQ(dir_.Read("dst/copy.txt"), "real content");
  EXPECT_EQ(dir_.Read("outside.txt"), "must stay");
}

// Roots themselves may be links; a link below a root, where a folder is
// needed, is never followed by any change, on either side of a copy.
TEST_F(PosixCopyTest, ALinkBelowARootIsNeverFollowed) {
  dir_.MakeDir("elsewhere");
  std::string victim = dir_.Write("elsewhere/x.txt", "not yours", 0644);
  dir_.MakeDir("tree");
  dir_.MakeDir("tree/real");
  dir_.Write("tree/real/x.txt", "inside", 0644);
  ASSERT_EQ(symlink(dir_.Path("elsewhere").c_str(), dir_.Path("tree/sub").c_str()), 0);
  ASSERT_EQ(symlink(dir_.Path("tree").c_str(), dir_.Path("rootlink").c_str()), 0);
  // Here "sub" is a real folder, so in both copies of "sub/x.txt" just one side has a link in the
  // way, and ELOOP can come from that side alone.
  dir_.MakeDir("other");
  dir_.MakeDir("other/sub");
  dir_.MakeDir("other/real");
  dir_.Write("other/sub/x.txt", "other", 0644);
  dir_.Write("other/real/x.txt", "other", 0644);
  const std::string tree = dir_.Path("tree/");
  const std::string rootlink = dir_.Path("rootlink/");
  PosixSecurity info;

  EXPECT_EQ(platform_->CopyFileAt(dir_.Path("other/"), tree, "sub/x.txt"), ELOOP);  // to a link
  EXPECT_EQ(platform_->CopyFileAt(tree, dir_.Path("other/"), "sub/x.txt"), ELOOP);  // from one
  EXPECT_EQ(platform_->DeleteFileAt(tree, "sub/x.txt"), ELOOP);
  EXPECT_EQ(platform_->SetAttributes(tree, "sub/x.txt", kAttrReadOnly), ELOOP);
  EXPECT_EQ(platform_->SetSecurity(tree, "sub/x.txt", info), ELOOP);
  EXPECT_EQ(platform_->MakeDirectories(tree, "sub/deeper", ""), ELOOP);
  EXPECT_EQ(dir_.Read("elsewhere/x.txt"), "not yours");
  EXPECT_EQ(Stat(victim).st_mode & 07777, 0644u);
  // The file's content and mode are checked above; the list of names also shows that neither a
  // temporary file nor the folder "deeper" was made behind the link.
  EXPECT_EQ(dir_.Names("elsewhere"), std::vector<std::string>{"x.txt"});
  EXPECT_NE(platform_->ChangeErrorText(ELOOP), platform_->ErrorText(ELOOP));

  // Through a root that is a link, everything works.
  EXPECT_EQ(platform_->CopyFileAt(dir_.Path("other/"), rootlink, "real/x.txt"), 0);
  EXPECT_EQ(dir_.Read("tree/real/x.txt"), "other");
  EXPECT_EQ(platform_->DeleteFileAt(rootlink, "real/x.txt"), 0);
  EXPECT_EQ(platform_->MakeDirectories(rootlink, "real/a/b", ""), 0);
  EXPECT_TRUE(platform_->DirectoryExists(dir_.Path("tree/real/a/b")));
}

TEST_F(PosixCopyTest, FailedCopyLeavesOldTargetAndNoTemporaryFile) {
  dir_.MakeDir("dst");
  dir_.MakeDir("srcdir");
  std::string from = dir_.Write("t.txt", "new content");
  ASSERT_EQ(mkfifo(dir_.Path("fifo").c_str(), 0644), 0);
  FileData current;
  ASSERT_EQ(platform_->GetFileData(from, &current), 0);
  ASSERT_TRUE(current.exact);
  // The exact fields decide: a nanosecond, or a size 4 GiB apart (the same
  // low 32 bits), is a change; without them, the classic fields do.
  FileData other_time = current;
  other_time.exact_time += 1;
  FileData other_size = current;
  // The source is 11 bytes long, so the expected size becomes 4294967307, whose low 32 bits are
  // again 11. The constant must be 64 bits wide, as an int cannot be shifted by 32.
  other_size.full_size += int64_t{1} << 32;
  FileData classic_time = current;
  // Clearing `exact` makes the comparison ignore exact_time and full_size, which still match, so
  // the classic field changed next is the one that decides.
  classic_time.exact = false;
  classic_time.time += 1;
  FileData classic_size = current;
  classic_size.exact = false;
  classic_size.size += 1;
  dir_.MakeDir("missing");
  dir_.MakeDir("dirsrc");
  // A directory can be opened for reading, so the refusal comes from the file type check after the
  // open, not from the open itself.
  dir_.MakeDir("dirsrc/t.txt");
  dir_.MakeDir("fifosrc");
  // No process writes to this FIFO. The test would hang here if the source were opened without
  // O_NONBLOCK.
  ASSERT_EQ(mkfifo(dir_.Path("fifosrc/t.txt").c_str(), 0644), 0);

  const struct {
    const char* what;
    std::string from_root;
    const FileData* expect;
    int error;
  } cases[] = {
      {"missing source", dir_.Path("missing/"), nullptr, ENOENT},
      {"source changed time", root_, &other_time, ESTALE},
      {"source changed size", root_, &other_size, ESTALE},
      {"source changed DOS time", root_, &classic_time, ESTALE},
      {"source changed low size", root_, &classic_size, ESTALE},
      {"source is a directory", dir_.Path("dirsrc/"), nullptr, EISDIR},
      {"source is a FIFO", dir_.Path("fifosrc/"), nullptr, EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Written again for each case, so that damage done by one case cannot show up as a failure of
    // the next.
    dir_.Write("dst/t.txt", "old target");
    EXPECT_EQ(platform_->CopyFileAt(c.from_root, dst_, "t.txt", c.expect), c.error);
    EXPECT_EQ(dir_.Read("dst/t.txt"), "old target");
    EXPECT_TRUE(dir_.Leftovers("dst").empty());
  }

  // The target's directory is missing, or the target is a directory.
  EXPECT_EQ(platform_->CopyFileAt(root_, dir_.Path("nodir/"), "t.txt"), ENOENT);
  // A file cannot be renamed over a folder, and this comes out only at the last step, when the
  // temporary file is complete. The case therefore also checks the clean-up after a late failure.
  dir_.MakeDir("dst/sub");
  dir_.Write("dst/sub/inner", "x");
  dir_.Write("sub", "a file named like the target folder");
  EXPECT_EQ(platform_->CopyFileAt(root_, dst_, "sub"), EISDIR);
  EXPECT_EQ(dir_.Read("dst/sub/inner"), "x");
  EXPECT_TRUE(dir_.Leftovers("dst").empty());

  if (geteuid() != 0) {  // root may write anywhere
    // Without write permission on the folder no temporary file can be made in it, so the copy ends
    // before any data is written. The permission is given back afterwards, as the folder's entries
    // could not be removed without it.
    chmod(dir_.Path("dst").c_str(), 0555);
    EXPECT_EQ(platform_->CopyFileAt(root_, dst_, "t.txt"), EACCES);
    chmod(dir_.Path("dst").c_str(), 0755);
    EXPECT_EQ(dir_.Read("dst/t.txt"), "old target");
  }
}

// A source written to while it is copied (here between two chunks, from the
// progress report) is not taken as copied.
TEST_F(PosixCopyTest, ASourceThatChangesDuringTheCopyIsStale) {
  dir_.MakeDir("dst");
  // With 16 MiB chunks, full chunks give reports at 16 MiB and 32 MiB. The end at 40 MiB is not
  // reported, because progress is called only below the full size.
  const std::string data(40 * 1024 * 1024, 'q');
  const struct {
    const char* what;
    // The changes are noticed in different ways. Growth leaves the copied range readable and is
    // found by the size check at the end. A cut to 1000 bytes makes the reads meet the end of the
    // file too early. The rewrite keeps the size, so only the times tell.
    void (*change)(const std::string& path);
  } cases[] = {
      {"grown", [](const std::string& path) { std::ofstream(path, std::ios::app) << "more"; }},
      {"cut", [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 1000), 0); }},
      {"rewritten in place",
       [](const std::string& path) {
         // Opening for both input and output keeps the content, where output alone would empty the
         // file. The byte changed is in the part already copied, so the copy still holds the old
         // "q" there.
         std::fstream(path, std::ios::in | std::ios::out | std::ios::binary).write("Q", 1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string from = dir_.Write("big.bin", data);
    dir_.Write("dst/big.bin", "old");
    std::vector<int64_t> reported;
    auto progress = [&](int64_t copied) {
      // The empty list marks the first report, so the change is made once and the push_back has to
      // come after this line.
      if (reported.empty()) c.change(from);
      reported.push_back(copied);
    };
    // No expected data is passed, so ESTALE cannot come from the comparison with a scan, only from
    // the copying or the check that follows it.
    EXPECT_EQ(platform_->CopyFileAt(root_, dst_, "big.bin", nullptr, progress), ESTALE);
    EXPECT_FALSE(reported.empty());  // large files report between chunks
    EXPECT_EQ(dir_.Read("dst/big.bin"), "old");
    EXPECT_TRUE(dir_.Leftovers("dst").empty());
  }
  // Unchanged, the copy reports growing counts below the size and succeeds.
  dir_.Write("big.bin", data);
  std::vector<int64_t> reported;
  ASSERT_EQ(platform_->CopyFileAt(root_, dst_, "big.bin", nullptr,
                                  [&](int64_t copied) { reported.push_back(copied); }),
            0);
  ASSERT_GE(reported.size(), 2u);
  EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
  EXPECT_LT(reported.back(), static_cast<int64_t>(data.size()));
  EXPECT_EQ(Stat(dir_.Path("dst/big.bin")).st_size, static_cast<off_t>(data.size()));
}

// A real full disk: a small tmpfs, which needs root and a kernel that allows it.
TEST_F(PosixCopyTest, FullDiskAnswersEnospcAndLeavesNothing) {
  std::string mount_point = dir_.MakeDir("small");
  if (geteuid() != 0 || mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  }
  // Unmounts on every way out of the test, failed assertions included. As a local object it goes
  // before the fixture's directory does, and MNT_DETACH works even while something on the mount is
  // still in use.
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{mount_point};
  // 1 MiB of real data for a disk of 256 KiB: the space runs out in the middle of the copy, with a
  // partly written temporary file to be removed.
  dir_.Write("big.bin", std::string(1024 * 1024, 'z'));
  dir_.Write("small/big.bin", "old");
  int error = platform_->CopyFileAt(root_, dir_.Path("small/"), "big.bin");
  EXPECT_EQ(error, ENOSPC);
  EXPECT_TRUE(platform_->IsError(error, ErrorKind::kDiskFull));
  EXPECT_EQ(dir_.Read("small/big.bin"), "old");
  EXPECT_TRUE(dir_.Leftovers("small").empty());
}

// A file system of 64 MiB mounted at `path` for as long as the object lives:
// ext4 on a loop device where the machine allows it, else a size-limited tmpfs.
// Both need root.
class SmallFileSystem {
 public:
  // `path` must be an existing folder. The shell commands are joined with &&, so a failure of any
  // of them, such as a missing mkfs.ext4 or no loop device, leads to the tmpfs. Without root
  // nothing is tried and kind_ stays empty.
  explicit SmallFileSystem(const std::string& path, const std::string& image) : path_(path) {
    if (geteuid() != 0) return;
    const std::string make = "truncate -s 64M '" + image + "' && mkfs.ext4 -q -F '" + image +
                             "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + path +
                             "' 2>/dev/null";
    if (std::system(make.c_str()) == 0) {
      kind_ = "ext4 on a loop device";
    } else if (mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64m") == 0) {
      kind_ = "tmpfs";
    }
  }
  // kind_ also serves as the mark that a mount succeeded; when it is empty there is nothing to
  // undo.
  ~SmallFileSystem() {
    if (!kind_.empty()) umount2(path_.c_str(), MNT_DETACH);
  }
  // "" when nothing could be mounted.
  const std::string& kind() const { return kind_; }

 private:
  std::string path_;
  std::string kind_;
};

TEST_F(PosixCopyTest, SparseFilesStaySparse) {
  constexpr off_t kGiB = off_t{1} << 30;
  constexpr size_t kRegion = 64 * 1024;
  dir_.MakeDir("dst");
  const std::string small = dir_.MakeDir("small");
  SmallFileSystem mounted(small, dir_.Path("small.img"));
  // The second case cannot pass if holes are written out as zeros: 10 GiB would fill the 64 MiB
  // file system and the copy would end with ENOSPC.
  const struct {
    const char* name;
    off_t size;
    std::string to_root;
  } cases[] = {
      {"1 GiB onto this disk", kGiB, dst_},
      {"10 GiB onto a 64 MiB file system", 10 * kGiB, small + "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The skip leaves the whole test, not just this case, so the case that needs no mount comes
    // first and has been checked by then.
    if (c.to_root == small + "/" && mounted.kind().empty()) {
      GTEST_SKIP() << "cannot mount a small file system here (needs root)";
    }
    // Data at the start, a third and two thirds in; a hole at the end.
    const std::string from = dir_.Write("sparse.bin", "");
    // For 1 GiB these are 0, 357913941 and 715827882. The last two are not multiples of 4096, so
    // the data does not begin on a usual block boundary.
    const off_t starts[] = {0, c.size / 3, c.size / 3 * 2};
    {
      int fd = open(from.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      // Sets the length without writing data; what the writes below do not touch remains a hole.
      ASSERT_EQ(ftruncate(fd, c.size), 0);
      for (off_t start : starts) {
        // The letter depends on the position, so regions that changed places would be found: for 1
        // GiB the starts give "a", "q" and "j", for 10 GiB "a", "c" and "e".
        std::string data(kRegion, static_cast<char>('a' + start % 23));
        ASSERT_EQ(pwrite(fd, data.data(), data.size(), start), static_cast<ssize_t>(data.size()));
      }
      close(fd);
    }
    ASSERT_EQ(platform_->CopyFileAt(root_, c.to_root, "sparse.bin"), 0) << mounted.kind();
    const std::string to = c.to_root + "sparse.bin";
    const struct stat st = Stat(to);
    EXPECT_EQ(st.st_size, c.size);
    // st_blocks counts units of 512 bytes. The three regions hold 192 KiB, and the limit of 8 MiB
    // leaves room for block rounding and the file system's own needs while staying far below the
    // full length.
    EXPECT_LE(st.st_blocks * 512, 8 * 1024 * 1024) << "allocated";
    int fd = open(to.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string got(kRegion, '\0');
    for (off_t start : starts) {
      ASSERT_EQ(pread(fd, got.data(), got.size(), start), static_cast<ssize_t>(got.size()));
      EXPECT_EQ(got, std::string(kRegion, static_cast<char>('a' + start % 23))) << start;
    }
    // The first two places lie between the data regions. The third is the last 64 KiB of the file,
    // where a full read also shows that the copy reaches its whole length.
    for (off_t hole : {c.size / 6, c.size / 2, c.size - off_t{kRegion}}) {
      ASSERT_EQ(pread(fd, got.data(), got.size(), hole), static_cast<ssize_t>(got.size()));
      EXPECT_EQ(got, std::string(kRegion, '\0')) << hole;
    }
    close(fd);
    unlink(to.c_str());
  }
}

// POSIX itself lets a read-only file be unlinked, as the permissions of its folder decide. The
// EACCES expected here is thus a rule of the platform class, and it concerns the entry named by
// the key, not a file that a link leads to.
TEST_F(PosixCopyTest, DeleteRefusesReadOnlyFiles) {
  std::string outside = dir_.Write("ro-target", "x", 0444);
  ASSERT_EQ(symlink("ro-target", dir_.Path("link").c_str()), 0);
  dir_.MakeDir("sub");
  dir_.Write("file", "x");
  const struct {
    const char* name;
    int error;
    bool stays;
  } cases[] = {
      {"plain", 0, false},
      {"readonly", EACCES, true},
      {"link", 0, false},  // the link goes; the read-only file it leads to stays
      {"missing", ENOENT, false},
      {"nodir/missing", ENOENT, false},
      {"file/missing", ENOTDIR, false},
      {"sub", EISDIR, true},
  };
  dir_.Write("plain", "x", 0644);
  dir_.Write("readonly", "x", 0444);
  for (const auto& c : cases) {
    EXPECT_EQ(platform_->DeleteFileAt(root_, c.name), c.error) << c.name;
    EXPECT_EQ(platform_->PathExists(dir_.Path(c.name)), c.stays) << c.name;
  }
  EXPECT_TRUE(platform_->FileExists(outside));
}

TEST_F(PosixCopyTest, SetAttributesChangesOnlyWriteBits) {
  // Read-only takes the write bit from everyone, so 0664 becomes 0444. Without it, a file its
  // owner cannot write gets the owner's bit alone: 0444 becomes 0644, not 0666. The other
  // attributes have no effect on the mode.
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
    EXPECT_EQ(platform_->SetAttributes(root_, "f", c.attr), 0);
    EXPECT_EQ(Stat(path).st_mode & 07777, c.after) << std::oct << c.before << " " << c.attr;
  }
  EXPECT_EQ(platform_->SetAttributes(root_, "missing", 0), ENOENT);
}

TEST_F(PosixCopyTest, MakeDirectoriesTakesTheModelFoldersBits) {
  dir_.MakeDir("model");
  dir_.MakeDir("model/a");
  dir_.MakeDir("model/a/b");
  // chmod is not subject to the umask, so the model folders have exactly these bits.
  chmod(dir_.Path("model/a").c_str(), 0750);
  chmod(dir_.Path("model/a/b").c_str(), 0500);
  dir_.MakeDir("t");
  const std::string t = dir_.Path("t/");
  // Each level takes its bits from the folder at the same place below the model root. For "a/b"
  // the model's 0500 is widened to 0700; with 0500 an ordinary user could not create "c" inside
  // it.
  ASSERT_EQ(platform_->MakeDirectories(t, "a/b/c", dir_.Path("model/")), 0);
  EXPECT_EQ(Stat(dir_.Path("t/a")).st_mode & 07777, 0750u);
  EXPECT_EQ(Stat(dir_.Path("t/a/b")).st_mode & 07777, 0700u);  // the owner keeps access
  EXPECT_EQ(Stat(dir_.Path("t/a/b/c")).st_mode & 07777, 0777u & ~CurrentUmask());  // no model
  EXPECT_EQ(platform_->MakeDirectories(t, "a/b/c", dir_.Path("model/")), 0);       // already there
  // A level that is a file stops it.
  dir_.Write("t/file", "x");
  EXPECT_EQ(platform_->MakeDirectories(t, "file/sub", ""), ENOTDIR);
  EXPECT_TRUE(platform_->FileExists(dir_.Path("t/file")));
  // The root itself has to exist already; creating it is the task of MakeRoot.
  EXPECT_EQ(platform_->MakeDirectories(dir_.Path("nope/"), "x", ""), ENOENT);
}

TEST_F(PosixCopyTest, MakeRootMakesAMissingRootOnlyBelowAnExistingParent) {
  dir_.MakeDir("model");
  chmod(dir_.Path("model").c_str(), 0710);
  EXPECT_EQ(platform_->MakeRoot(dir_.Path("new/"), dir_.Path("model/")), 0);
  EXPECT_EQ(Stat(dir_.Path("new")).st_mode & 07777, 0710u);
  EXPECT_EQ(platform_->MakeRoot(dir_.Path("new"), ""), 0);  // there already
  // Two levels are missing here and only the last one may be made, so the call fails and, as the
  // next check shows, does not leave the upper one behind either.
  EXPECT_EQ(platform_->MakeRoot(dir_.Path("unmounted/backup/"), ""), ENOENT);
  EXPECT_FALSE(platform_->PathExists(dir_.Path("unmounted")));
  dir_.Write("file", "x");
  EXPECT_EQ(platform_->MakeRoot(dir_.Path("file/"), ""), ENOTDIR);
  ASSERT_EQ(symlink(dir_.Path("model").c_str(), dir_.Path("link").c_str()), 0);
  EXPECT_EQ(platform_->MakeRoot(dir_.Path("link/"), ""), 0);  // a root may be a link
}

// A listing removes the program's temporary files that no process is writing
// and that nothing wrote to for a while; the others stay.
TEST_F(PosixCopyTest, AListingRemovesOnlyStaleTemporaryFiles) {
  dir_.MakeDir("d");
  // Both protected files lack one of the two conditions for removal: "live" is just as old as
  // "dead" but locked, while "fresh" is unlocked but recent.
  const timespec old_times[2] = {{1500000000, 0}, {1500000000, 0}};
  std::string stale = dir_.Write("d/.kelmot-tmp-dead", "partial");
  ASSERT_EQ(utimensat(AT_FDCWD, stale.c_str(), old_times, 0), 0);
  std::string locked = dir_.Write("d/.kelmot-tmp-live", "partial");
  ASSERT_EQ(utimensat(AT_FDCWD, locked.c_str(), old_times, 0), 0);
  int fd = open(locked.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // An flock lock belongs to this one opening of the file, so it also conflicts with a lock tried
  // through another opening in the same process. That is why the test needs no second process.
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  dir_.Write("d/.kelmot-tmp-fresh", "just made");

  // The entries do not matter here: the removal is a side effect of the listing, which needs a
  // visitor to call.
  struct Ignore : DirVisitor {
    void OnEntry(std::string_view, EntryKind, const FileData&) override {}
  } ignore;
  EXPECT_EQ(platform_->ListDirectory(dir_.Path("d"), &ignore), 0);
  close(fd);
  EXPECT_EQ(dir_.Names("d"), (std::vector<std::string>{".kelmot-tmp-fresh", ".kelmot-tmp-live"}));
}

TEST_F(PosixCopyTest, EnsureDirectoryPathMakesEveryMissingLevel) {
  platform_->EnsureDirectoryPath(dir_.Path("a/b/c/"));
  EXPECT_TRUE(platform_->DirectoryExists(dir_.Path("a/b/c")));
  platform_->EnsureDirectoryPath(dir_.Path("a/b/c"));  // already there
  // The doubled slash counts as one separator, and "a" is there from the first call, so only "x"
  // and "y" are new.
  platform_->EnsureDirectoryPath(dir_.Path("a//x/y"));
  EXPECT_TRUE(platform_->DirectoryExists(dir_.Path("a/x/y")));
  // A level that is a file stops it; nothing is reported.
  dir_.Write("file", "x");
  platform_->EnsureDirectoryPath(dir_.Path("file/sub"));
  EXPECT_FALSE(platform_->DirectoryExists(dir_.Path("file/sub")));
  EXPECT_TRUE(platform_->FileExists(dir_.Path("file")));
  // Neither path has a level to create; the calls just have to return.
  platform_->EnsureDirectoryPath("/");
  platform_->EnsureDirectoryPath("");
}

}  // namespace
}  // namespace kelmot::posix
