// End-to-end tests of what a copy or a deletion may touch, and of what an
// interrupted copy leaves: the real binary on real trees.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_util.h"
#include "support/run_binary.h"

namespace kelmot::test {
namespace {

namespace fs = std::filesystem;

constexpr long long kT1 = 1600000000;

[[maybe_unused]] std::vector<std::string> Leftovers(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(FsPath(dir), ec)) {
    const std::u8string wide = entry.path().filename().u8string();
    const std::string name(wide.begin(), wide.end());
    if (name.starts_with(".kelmot-tmp-")) found.push_back(name);
  }
  return found;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

[[maybe_unused]] constexpr char kLinkText[] =
    "A symbolic link stands where a folder is needed; it is not followed";

class CopierE2E : public ::testing::Test {
 protected:
  std::string P(const std::string& relative) const { return box_.Path(relative); }
  void Put(const std::string& relative, const std::string& content) const {
    WriteFile(P(relative), content);
    SetMtime(P(relative), kT1);
  }
#ifndef _WIN32
  void Link(const std::string& target, const std::string& relative) const {
    ASSERT_EQ(symlink(target.c_str(), P(relative).c_str()), 0);
  }
#endif
  void Settings(const std::string& lines) const {
    WriteFile(box_.IniPath(), "[COMMON]\r\n" + lines);
  }
  KelmotSandbox box_;
};

#ifndef _WIN32
// Symbolic links made with symlink(): POSIX only.
// A link below a destination root where a folder is needed: a backup does
// not write through it, and the file is a counted error with a clear cause.
TEST_F(CopierE2E, ABackupNeverWritesThroughALinkInTheDestination) {
  Put("src/a.txt", "a");
  Put("src/sub/x.txt", "new x");
  MakeDir(P("dst"));
  MakeDir(P("elsewhere"));
  Link(P("elsewhere"), "dst/sub");
  WriteFile(P("set.kvt"), OnePairSet(P("src/"), P("dst/")));

  RunResult r = box_.Run({"b", "set.kvt"});
  EXPECT_EQ(r.exit_code, 2) << r.out;
  EXPECT_FALSE(Exists(P("elsewhere/x.txt")));
  EXPECT_EQ(ReadFile(P("dst/a.txt")), "a");
  EXPECT_TRUE(Contains(r.out, "error copy file " + P("src/sub/x.txt") + " to " +
                                  P("dst/sub/x.txt") + " (40) " + kLinkText + "\r\n"))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "   Errors:1\r\n")) << r.out;
  EXPECT_EQ(ReadFile(P("set.kvt")).find("sub/x.txt"), std::string::npos);
}

// A synchronisation deleting a destination-only file, or copying one back to
// the source, through a link: neither happens. The scans do not enter a link,
// so the two-way sync sees the file gone from the linked side and does
// nothing to it; the stored list's entry, which the backward comparison of a
// first run would have trusted, decides nothing.
TEST_F(CopierE2E, ASyncNeitherDeletesNorCopiesBackThroughALink) {
  struct Case {
    const char* exist_file;
    const char* linked;  // the side whose "sub" is a link to elsewhere/
  } cases[] = {{"2", "dst"}, {"3", "src"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exist_file);
    KelmotSandbox box;
    auto put = [&box](const std::string& relative, const std::string& content) {
      WriteFile(box.Path(relative), content);
      SetMtime(box.Path(relative), kT1);
    };
    WriteFile(box.IniPath(), std::string("[COMMON]\r\nExistFile=") + c.exist_file + "\r\n");
    put("src/a.txt", "a");
    put("dst/a.txt", "a");
    put("elsewhere/x.txt", "not yours");
    const bool dst_linked = std::string(c.linked) == "dst";
    if (dst_linked) {
      ASSERT_EQ(symlink(box.Path("elsewhere").c_str(), box.Path("dst/sub").c_str()), 0);
    } else {
      put("dst/sub/x.txt", "from the backup");
      ASSERT_EQ(symlink(box.Path("elsewhere").c_str(), box.Path("src/sub").c_str()), 0);
    }
    WriteFile(box.Path("set.kvt"),
              OnePairSet(box.Path("src/"), box.Path("dst/"),
                         FileLine("a.txt", kT1, 1, 32) + FileLine("sub/x.txt", kT1, 15, 32)));

    RunResult r = box.Run({"s", "set.kvt"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(ReadFile(box.Path("elsewhere/x.txt")), "not yours");
    const auto names = fs::directory_iterator(box.Path("elsewhere"));
    EXPECT_EQ(std::distance(begin(names), end(names)), 1);  // nothing copied there
    if (!dst_linked) {
      EXPECT_EQ(ReadFile(box.Path("dst/sub/x.txt")), "from the backup");
    }
  }
}

#endif  // _WIN32

// A file already gone from the destination is what a deletion wants: its
// entry leaves the list, and nothing is reported.
TEST_F(CopierE2E, DeletingAFileThatIsAlreadyGoneIsNoError) {
  Settings("ExistFile=2\r\n");
  Put("src/a.txt", "a");
  Put("dst/a.txt", "a");
  WriteFile(P("set.kvt"),
            OnePairSet(P("src/"), P("dst/"),
                       FileLine("a.txt", kT1, 1, 32) + FileLine("gone.txt", kT1, 4, 32) +
                           FileLine("gone/deep.txt", kT1, 4, 32)));
  RunResult r = box_.Run({"s", "set.kvt"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_FALSE(Contains(r.out, "Can't delete")) << r.out;
  EXPECT_EQ(ReadFile(P("set.kvt")),
            OnePairSet(P("src/"), P("dst/"), FileLine("a.txt", kT1, 1, 32)));

  // Behind a missing destination root (an unmounted drive) nothing is gone.
  const std::string listed = FileLine("a.txt", kT1, 1, 32) + FileLine("gone.txt", kT1, 4, 32);
  WriteFile(P("set2.kvt"), OnePairSet(P("src/"), P("unmounted/dst/"), listed));
  RunResult r2 = box_.Run({"s", "set2.kvt"});
  EXPECT_EQ(r2.exit_code, 2) << r2.out;
  EXPECT_TRUE(Contains(
      r2.out, "Can't delete file " + P("unmounted/dst/gone.txt") + " " + kMissingFolderCode))
      << r2.out;
  EXPECT_EQ(ReadFile(P("set2.kvt")), OnePairSet(P("src/"), P("unmounted/dst/"), listed));
}

// A first backup makes its destination root when the parent is there; under
// a missing parent (an unmounted drive) nothing is made and the pair's copies
// are errors, told once.
TEST_F(CopierE2E, AMissingDestinationRootIsMadeOnlyBelowAnExistingParent) {
  Put("src/a.txt", "a");
  Put("src/sub/b.txt", "b");
#ifndef _WIN32
  SetMode(P("src"), 0750);
#endif
  WriteFile(P("set.kvt"), OnePairSet(P("src/"), P("backup/")));
  RunResult first = box_.Run({"b", "set.kvt"});
  EXPECT_EQ(first.exit_code, 0) << first.out;
  EXPECT_EQ(ReadFile(P("backup/a.txt")), "a");
  EXPECT_EQ(ReadFile(P("backup/sub/b.txt")), "b");
#ifndef _WIN32
  EXPECT_EQ(FileMode(P("backup")), 0750u);
#endif

  WriteFile(P("set2.kvt"), OnePairSet(P("src/"), P("unmounted/backup/")));
  RunResult second = box_.Run({"b", "set2.kvt"});
  EXPECT_EQ(second.exit_code, 2) << second.out;
  EXPECT_FALSE(Exists(P("unmounted")));
  const std::string line =
      "error create destination " + P("unmounted/backup/") + " " + kMissingFolderCode;
  size_t at = second.out.find(line);
  ASSERT_NE(at, std::string::npos) << second.out;
  EXPECT_EQ(second.out.find(line, at + 1), std::string::npos) << second.out;  // once
  EXPECT_TRUE(Contains(second.out, "   Errors:2\r\n")) << second.out;

  // A single-file pair's destination directory, likewise.
  WriteFile(P("set3.kvt"), "[List0]\r\n*source=" + P("src/a.txt") + "\r\n*destination=" + P("one") +
                               "\r\n*single\r\n");
  RunResult single = box_.Run({"b", "set3.kvt"});
  EXPECT_EQ(single.exit_code, 0) << single.out;
  EXPECT_EQ(ReadFile(P("one/a.txt")), "a");
}

#ifndef _WIN32
// Permission bits, an unprivileged user, signals and a killed run: POSIX only.
// Folders that a copy makes keep their source folder's bits: a private
// folder's files do not become readable to everyone in the backup.
TEST_F(CopierE2E, FoldersTakeTheirSourceFoldersBits) {
  Put("src/private/key.txt", "secret");
  Put("src/shared/deep/doc.txt", "doc");
  SetMode(P("src/private"), 0700);
  SetMode(P("src/shared"), 0755);
  SetMode(P("src/shared/deep"), 0750);
  MakeDir(P("dst"));
  WriteFile(P("set.kvt"), OnePairSet(P("src/"), P("dst/")));
  RunResult r = box_.Run({"b", "set.kvt"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(FileMode(P("dst/private")), 0700u);
  EXPECT_EQ(FileMode(P("dst/shared")), 0755u);
  EXPECT_EQ(FileMode(P("dst/shared/deep")), 0750u);
  EXPECT_EQ(ReadFile(P("dst/private/key.txt")), "secret");
}

// A folder its owner may not write to is made writable for the owner in the
// backup, or its files could not be copied into it.
TEST_F(CopierE2E, AReadOnlySourceFolderStillReceivesItsFilesInTheBackup) {
  Put("src/locked/f.txt", "f");
  SetMode(P("src/locked"), 0550);
  MakeDir(P("dst"));
  WriteFile(P("set.kvt"), OnePairSet(P("src/"), P("dst/")));
  RunResult r = box_.RunUnprivileged({"b", "set.kvt"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(FileMode(P("dst/locked")), 0750u);
  EXPECT_EQ(ReadFile(P("dst/locked/f.txt")), "f");
}

// Waits until a temporary file shows in `dir` (true) or the process ends.
bool AwaitTempFile(pid_t pid, const std::string& dir) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    if (!Leftovers(dir).empty()) return true;
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// Runs "b set.kvt" and kills it (SIGKILL) while it writes a temporary file
// in `dir`; false when the copy ended first.
bool KillWhileCopying(const KelmotSandbox& box, const std::string& dir) {
  pid_t pid = box.Start({"b", box.Path("set.kvt")});
  if (pid <= 0) return false;
  bool caught = AwaitTempFile(pid, dir);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  return caught;
}

// A large source: allocated but never written (a sparse one would be copied
// by its data regions alone, at once), so that making it costs little, while
// its copy writes every byte and takes long enough to be interrupted.
void LargeSource(const std::string& path) {
  MakeDir(fs::path(path).parent_path());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(posix_fallocate(fd, 0, 1536LL * 1024 * 1024), 0);
  close(fd);
}

// Ctrl+C, a termination request or a hang-up during a copy: the process ends
// and the file it was writing is gone.
TEST_F(CopierE2E, AnEndingSignalRemovesTheFileBeingWritten) {
  LargeSource(P("src/big.bin"));
  MakeDir(P("dst"));
  WriteFile(P("set.kvt"), OnePairSet(P("src/"), P("dst/")));
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    pid_t pid = box_.Start({"b", P("set.kvt")});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(AwaitTempFile(pid, P("dst"))) << "the copy ended before it could be interrupted";
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(Leftovers(P("dst")), std::vector<std::string>{});
    EXPECT_FALSE(Exists(P("dst/big.bin")));
  }
}

// After kill -9 the partial file stays; a later run that lists its folder
// removes it once it is stale, but never one that a live process holds.
TEST_F(CopierE2E, ALaterRunRemovesTheLeftoverOfAKilledRunButNotALiveOne) {
  // The killed run copies one file alone: with a second one, copy workers
  // could hold a partial copy of each when the kill comes.
  LargeSource(P("src/big.bin"));
  MakeDir(P("dst"));
  WriteFile(P("set.kvt"), OnePairSet(P("src/"), P("dst/")));
  ASSERT_TRUE(KillWhileCopying(box_, P("dst")));
  std::vector<std::string> left = Leftovers(P("dst"));
  ASSERT_EQ(left.size(), 1u);
  Put("src/small.txt", "small");  // the later run copies as usual
  // Written to a minute ago, as a crash's leftover is by the time of the next run.
  SetMtime(P("dst/" + left[0]), time(nullptr) - 60);
  // One that a running copy holds, however old.
  const std::string live = P("dst/.kelmot-tmp-live");
  WriteFile(live, "partial");
  SetMtime(live, time(nullptr) - 60);
  int fd = open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);

  // The destination is listed again: its list was not saved by the killed run.
  truncate(P("src/big.bin").c_str(), 0);
  RunResult r = box_.Run({"b", "set.kvt"});
  close(fd);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(Leftovers(P("dst")), std::vector<std::string>{".kelmot-tmp-live"});
  EXPECT_EQ(ReadFile(P("dst/small.txt")), "small");
}

// A pair with a stored list never lists its destination: the killed run's
// journal beside the set file tells the next run where its temporary files
// were, there and beside the set file, and the run removes the journal at
// its end.
TEST_F(CopierE2E, TheLeftoversOfAKilledRunAreFoundWithoutListingTheDestination) {
  LargeSource(P("src/deep/er/big.bin"));
  Put("src/keep.txt", "keep");
  Put("dst/keep.txt", "keep");
  WriteFile(P("set.kvt"), OnePairSet(P("src/"), P("dst/"), FileLine("keep.txt", kT1, 4, 32)));
  ASSERT_TRUE(KillWhileCopying(box_, P("dst/deep/er")));
  const std::string journal = ReadFile(P("set.kvt.tmpdirs"));
  EXPECT_TRUE(Contains(journal, box_.root() + "/\r\n")) << journal;
  EXPECT_TRUE(Contains(journal, P("dst/deep/er/") + "\r\n")) << journal;
  std::vector<std::string> left = Leftovers(P("dst/deep/er"));
  ASSERT_EQ(left.size(), 1u);
  SetMtime(P("dst/deep/er/" + left[0]), time(nullptr) - 60);
  // A save of the set file that a crash cut short.
  WriteFile(P(".kelmot-tmp-save"), "[List0]");
  SetMtime(P(".kelmot-tmp-save"), time(nullptr) - 60);

  truncate(P("src/deep/er/big.bin").c_str(), 0);
  RunResult r = box_.Run({"b", "set.kvt"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(Leftovers(P("dst/deep/er")), std::vector<std::string>{});
  EXPECT_EQ(Leftovers(box_.root()), std::vector<std::string>{});
  EXPECT_FALSE(Exists(P("set.kvt.tmpdirs")));
  EXPECT_EQ(ReadFile(P("dst/deep/er/big.bin")), "");
}

#endif  // _WIN32

}  // namespace
}  // namespace kelmot::test
