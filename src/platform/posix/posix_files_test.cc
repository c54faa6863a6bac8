/*
 * Checks the file services of the default platform against a real directory: reading, atomic and
 * in-place writing, appending, error codes, the log time stamp and path resolving. The tests share
 * a fixture that owns the directory and the platform, and most prepare files there, make one call,
 * then compare the returned errno value and the bytes, mode or names left on disk. Writers follow
 * one order: create, Append, then Commit, and the atomic ones are also dropped uncommitted to show
 * that the target stays as it was.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/posix_test_dir.h"

namespace kelmot::posix {
namespace {

// GoogleTest builds a new fixture object for each test, so files and platform state held in these
// members do not carry over; process-wide state such as the umask does.
class PosixFilesTest : public ::testing::Test {
 protected:
  // Follows links, and yields 0 when stat fails because st starts zeroed, so a missing file shows
  // up as a mode mismatch. The mask drops the file-type bits.
  mode_t ModeOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
  }
  // Reads a whole file through OpenRead with reads of `chunk` bytes.
  std::string ReadAll(const std::string& path, size_t chunk, int* error) {
    std::unique_ptr<SequentialFile> file = platform_->OpenRead(path, error);
    // Failures come back as marker texts rather than an empty string, which is the valid result
    // for an empty file.
    if (!file) return "<failed>";
    std::string data;
    std::string buffer(chunk, '\0');
    for (;;) {
      long n = file->Read(buffer.data(), chunk, error);
      if (n < 0) return "<read failed>";
      if (n == 0) return data;
      // Only the first n bytes belong to this read; the rest of the reused buffer may still hold
      // bytes of an earlier one.
      data.append(buffer, 0, static_cast<size_t>(n));
    }
  }

  TestDir dir_;
  std::unique_ptr<Platform> platform_ = NewDefaultPlatform();
};

TEST_F(PosixFilesTest, OpenReadReadsWholeFileInAnyChunkSize) {
  std::string content;
  // Neither 100 nor 65536 is a multiple of 26, so a chunk that was skipped or read twice would
  // shift the alphabet and break the comparison.
  for (int i = 0; i < 200000; ++i) content += static_cast<char>('a' + i % 26);
  std::string path = dir_.Write("big.txt", content);
  // With 200000 bytes, a chunk of 65536 gives three full reads and a rest of 3392, while 1 << 20
  // exceeds the whole file.
  for (size_t chunk : {1u, 100u, 65536u, 1u << 20}) {
    int error = 0;
    EXPECT_EQ(ReadAll(path, chunk, &error), content) << chunk;
    EXPECT_EQ(error, 0);
  }
  int error = 0;
  EXPECT_EQ(ReadAll(dir_.Write("empty", ""), 10, &error), "");
}

TEST_F(PosixFilesTest, OpenReadRefusesAnythingButRegularFiles) {
  // Nobody opens this FIFO for writing. A blocking open for reading would wait for a writer, so
  // the test would hang, not merely fail, if OpenRead opened it that way.
  ASSERT_EQ(mkfifo(dir_.Path("fifo").c_str(), 0644), 0);
  const struct {
    std::string path;
    int error;
  } cases[] = {{dir_.root(), EISDIR},
               {dir_.Path("missing"), ENOENT},
               {"/dev/zero", EINVAL},  // would never end
               {dir_.Path("fifo"), EINVAL}};
  for (const auto& c : cases) {
    int error = 0;
    EXPECT_EQ(platform_->OpenRead(c.path, &error), nullptr) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
  }
}

TEST_F(PosixFilesTest, AtomicFileReplacesAndKeepsPermissionBits) {
  // 0640 differs from the 0600 that temporary files are created with, so the final mode check
  // passes only if the old file's bits are carried over.
  std::string path = dir_.Write("set.kvt", "old content", 0640);
  int error = 0;
  auto file = platform_->NewAtomicFile(path, &error);
  ASSERT_TRUE(file) << error;
  EXPECT_EQ(file->Append("new "), 0);
  EXPECT_EQ(file->Append(std::string(100000, 'x')), 0);
  EXPECT_EQ(dir_.Read("set.kvt"), "old content");  // nothing visible before the commit
  EXPECT_EQ(file->Commit(), 0);
  EXPECT_EQ(dir_.Read("set.kvt"), "new " + std::string(100000, 'x'));
  EXPECT_EQ(ModeOf(path), 0640u);
  EXPECT_TRUE(dir_.Leftovers().empty());
  // A committed file takes no more data: a late Append must report an error.
  EXPECT_NE(file->Append("late"), 0);
}

TEST_F(PosixFilesTest, NewAtomicFileGetsDefaultPermissionBits) {
  // New files get 0666 less the mask: 0666 & ~027 = 0640. The mask belongs to the whole process,
  // so it is put back once the commit is done.
  mode_t mask = umask(027);
  int error = 0;
  auto file = platform_->NewAtomicFile(dir_.Path("new.kvt"), &error);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Append("a\r\n"), 0);
  EXPECT_EQ(file->Commit(), 0);
  umask(mask);
  EXPECT_EQ(dir_.Read("new.kvt"), "a\r\n");
  EXPECT_EQ(ModeOf(dir_.Path("new.kvt")), 0640u);
}

TEST_F(PosixFilesTest, AbandonedAtomicFileLeavesOldFile) {
  std::string path = dir_.Write("set.kvt", "old content");
  {
    int error = 0;
    auto file = platform_->NewAtomicFile(path, &error);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Append(std::string(200000, 'y')), 0);
    // Shows that the temporary file really exists while writing; without this, the empty check
    // after the scope would prove nothing.
    EXPECT_EQ(dir_.Leftovers().size(), 1u);
  }
  // The writer was destroyed at the end of the scope without a Commit, which has to discard its
  // data.
  EXPECT_EQ(dir_.Read("set.kvt"), "old content");
  EXPECT_TRUE(dir_.Leftovers().empty());
}

// Ctrl+C, SIGTERM or SIGHUP while the set file is being saved: the ending
// signal's handler removes the temporary file, and the old file stays.
TEST_F(PosixFilesTest, EndingSignalDuringASaveRemovesItsTemporaryFile) {
  std::string path = dir_.Write("set.kvt", "old content");
  int error = 0;
  auto file = platform_->NewAtomicFile(path, &error);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Append(std::string(200000, 'y')), 0);
  EXPECT_EQ(dir_.Leftovers().size(), 1u);
  // Called directly in place of a real signal; it unlinks the noted temporary files and sets a
  // flag that makes later creations fail with EINTR.
  RemoveTempFilesNow();
  // Clears that flag, as other tests in this process still need to create temporary files.
  AllowTempFilesAgainForTest();  // the process does not end here
  EXPECT_TRUE(dir_.Leftovers().empty());
  EXPECT_EQ(dir_.Read("set.kvt"), "old content");
  // The writer outlives its temporary file here, so its cleanup must cope with a name that is
  // already gone and leave the target alone.
  file.reset();
  EXPECT_EQ(dir_.Read("set.kvt"), "old content");
}

TEST_F(PosixFilesTest, AtomicFileThroughLinkReplacesTheLinkedFile) {
  dir_.MakeDir("real");
  dir_.Write("real/set.kvt", "old", 0600);
  // The link text is relative, so it has to be resolved from the link's own folder, not from the
  // current directory.
  ASSERT_EQ(symlink("real/set.kvt", dir_.Path("link.kvt").c_str()), 0);
  int error = 0;
  auto file = platform_->NewAtomicFile(dir_.Path("link.kvt"), &error);
  ASSERT_TRUE(file);
  file->Append("new");
  EXPECT_EQ(file->Commit(), 0);
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and could not tell whether the link had
  // been replaced by a plain file.
  ASSERT_EQ(lstat(dir_.Path("link.kvt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(dir_.Read("real/set.kvt"), "new");
  EXPECT_TRUE(dir_.Leftovers("real").empty());
}

TEST_F(PosixFilesTest, AtomicFileRefusals) {
  // Renaming over a file needs write permission on its folder, not on the file, so EACCES here
  // depends on the target's own permission being checked.
  std::string readonly = dir_.Write("ro.kvt", "keep", 0444);
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {readonly, EACCES},
      {dir_.MakeDir("sub"), EISDIR},
      {dir_.Path("missing/set.kvt"), ENOENT},
  };
  for (const auto& c : cases) {
    int error = 0;
    EXPECT_EQ(platform_->NewAtomicFile(c.path, &error), nullptr) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
  }
  EXPECT_EQ(dir_.Read("ro.kvt"), "keep");
  EXPECT_TRUE(dir_.Leftovers().empty());
}

TEST_F(PosixFilesTest, TruncatedFileWritesInPlace) {
  // The old text has 25 bytes and the new one 10, so a missing truncation would leave a visible
  // tail.
  std::string path = dir_.Write("list1.lst", "a much longer old content");
  int error = 0;
  auto file = platform_->NewTruncatedFile(path, &error);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Append("one\r\n"), 0);
  EXPECT_EQ(file->Append("two\r\n"), 0);
  EXPECT_EQ(file->Commit(), 0);
  EXPECT_EQ(dir_.Read("list1.lst"), "one\r\ntwo\r\n");

  EXPECT_EQ(platform_->NewTruncatedFile(dir_.Path("missing/x.lst"), &error), nullptr);
  EXPECT_EQ(error, ENOENT);
}

TEST_F(PosixFilesTest, AppendToFile) {
  std::string path = dir_.Path("vordan.log");
  // The last argument chooses the mode: false appends and demands an existing file, true creates
  // the file or, as shown further down, starts an existing one over.
  EXPECT_EQ(platform_->AppendToFile(path, "x", false), ENOENT);
  EXPECT_FALSE(platform_->PathExists(path));
  EXPECT_EQ(platform_->AppendToFile(path, "first\r\n", true), 0);
  EXPECT_EQ(platform_->AppendToFile(path, "second\r\n", false), 0);
  EXPECT_EQ(dir_.Read("vordan.log"), "first\r\nsecond\r\n");
  EXPECT_EQ(platform_->AppendToFile(path, "new\r\n", true), 0);
  EXPECT_EQ(dir_.Read("vordan.log"), "new\r\n");
  EXPECT_EQ(platform_->AppendToFile(dir_.root(), "x", false), EISDIR);
}

TEST_F(PosixFilesTest, IdentityServices) {
  EXPECT_EQ(platform_->PlatformId(), 2);
  EXPECT_EQ(platform_->EnablePrivileges(), 0);
  std::string exe = platform_->ExecutablePath();
  EXPECT_TRUE(exe.starts_with("/")) << exe;
  EXPECT_TRUE(platform_->FileExists(exe)) << exe;
  EXPECT_TRUE(platform_->IsError(ENOSPC, ErrorKind::kDiskFull));
  EXPECT_FALSE(platform_->IsError(EACCES, ErrorKind::kDiskFull));
  for (ErrorKind kind :
       {ErrorKind::kNotFound, ErrorKind::kDiskFull, ErrorKind::kSourceChanged,
        ErrorKind::kAccessDenied, ErrorKind::kUnsafeKey, ErrorKind::kNotSupported}) {
    // A round trip: the code chosen for a kind must be recognised as that kind. The mapping back
    // may be many-to-one, as ENOTDIR also counts as not found.
    int code = platform_->ErrorCode(kind);
    EXPECT_NE(code, 0);
    EXPECT_TRUE(platform_->IsError(code, kind)) << code;
  }
  EXPECT_TRUE(platform_->IsError(ENOTDIR, ErrorKind::kNotFound));
  EXPECT_EQ(platform_->ErrorText(ENOENT), "No such file or directory");
  EXPECT_FALSE(platform_->ErrorText(123456).empty());
}

TEST_F(PosixFilesTest, LogTimestampUsesLocaleDateAndTime) {
  // The C locale's formats: 12/14/24 and 10:01:33.
  std::string stamp = platform_->LogTimestamp();
  auto fits = [&stamp](std::string_view pattern) {  // '9' stands for any digit
    if (stamp.size() != pattern.size()) return false;
    for (size_t i = 0; i < stamp.size(); ++i) {
      // The cast matters because isdigit is undefined for negative values other than EOF, which a
      // plain char can hold.
      if (pattern[i] == '9' ? !isdigit(static_cast<unsigned char>(stamp[i]))
                            : stamp[i] != pattern[i]) {
        return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(fits("99/99/99 99:99:99") || fits("99/99/99")) << stamp;
}

// Resolving many paths at once answers what resolving each alone does, links
// in any part, names that do not exist and "." and ".." included.
TEST_F(PosixFilesTest, ResolvedPathsAnswerAsResolvedPathDoes) {
  ASSERT_EQ(mkdir(dir_.Path("real").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir_.Path("real/a").c_str(), 0755), 0);
  dir_.Write("real/f", "x");
  ASSERT_EQ(symlink("real", dir_.Path("link").c_str()), 0);
  ASSERT_EQ(symlink("a", dir_.Path("real/la").c_str()), 0);
  ASSERT_EQ(symlink("missing", dir_.Path("real/dangling").c_str()), 0);
  // The test directory may itself be reached through links, so expected results are built on its
  // resolved name. realpath allocates the result, which the caller must free.
  char* real_root = realpath(dir_.root().c_str(), nullptr);
  ASSERT_NE(real_root, nullptr);
  const std::string root = real_root;
  free(real_root);
  // The order matters: the checks at the end pick entries 3 to 6 by index. The last entry repeats
  // the first, so duplicates must each get their own answer.
  const std::vector<std::string> paths = {
      dir_.Path("real/a"),
      dir_.Path("real/a/"),
      dir_.Path("real/f"),
      dir_.Path("link/a"),
      dir_.Path("real/la"),
      dir_.Path("real/la/"),
      dir_.Path("real/missing"),
      dir_.Path("real/missing/sub"),
      dir_.Path("real/dangling"),
      dir_.Path("real/./a"),
      dir_.Path("real/a/.."),
      dir_.Path("real/../real/a"),
      dir_.Path("link//a//"),
      "/",
      "",
      "not-here-relative",
      dir_.Path("real/a"),
  };
  const std::vector<std::string> together = platform_->ResolvedPaths(paths);
  ASSERT_EQ(together.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(together[i], platform_->ResolvedPath(paths[i])) << paths[i];
  }
  // Fixed expectations as well, since agreement alone would also hold if both calls were wrong in
  // the same way. Entry 5 keeps its trailing slash, and entry 6 keeps the missing name below the
  // resolved folder.
  EXPECT_EQ(together[3], root + "/real/a");
  EXPECT_EQ(together[4], root + "/real/a");
  EXPECT_EQ(together[5], root + "/real/a/");
  EXPECT_EQ(together[6], root + "/real/missing");
}

// Many paths in one folder (which is then listed once, not asked name by
// name): folders, files, links to folders, a dangling link and missing names
// among them, reached as written and through a link, answer as alone.
TEST_F(PosixFilesTest, ResolvedPathsOfManyInOneFolderAnswerAsAlone) {
  ASSERT_EQ(mkdir(dir_.Path("many").c_str(), 0755), 0);
  ASSERT_EQ(symlink("many", dir_.Path("via").c_str()), 0);
  std::vector<std::string> paths;
  // The last digit picks the kind: 3 links to n0, 7 is a file, 9 stays missing, and the others are
  // folders, except 11, which is the dangling link. n0 is made first, so the links to it resolve.
  for (int i = 0; i < 60; ++i) {
    const std::string name = "many/n" + std::to_string(i);
    if (i % 10 == 3) {
      ASSERT_EQ(symlink("n0", dir_.Path(name).c_str()), 0);
    } else if (i % 10 == 7) {
      dir_.Write(name, "file");
    } else if (i == 11) {
      ASSERT_EQ(symlink("nowhere", dir_.Path(name).c_str()), 0);
    } else if (i % 10 != 9) {
      ASSERT_EQ(mkdir(dir_.Path(name).c_str(), 0755), 0);
    }  // else missing
    // Only even numbers get the trailing slash, and those are all folders; files, links and
    // missing names have odd numbers.
    paths.push_back(dir_.Path(name) + (i % 2 == 0 ? "/" : ""));
    paths.push_back(dir_.Path("via/n" + std::to_string(i)));
  }
  const std::vector<std::string> together = platform_->ResolvedPaths(paths);
  ASSERT_EQ(together.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(together[i], platform_->ResolvedPath(paths[i])) << paths[i];
  }
}

}  // namespace
}  // namespace kelmot::posix
