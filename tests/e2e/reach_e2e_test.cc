// End-to-end tests of trees the run cannot reach: a source root that is
// missing or of the wrong kind, a folder below it that cannot be read, and a
// destination that looks like an unmounted drive. Each is a failure of the
// run (exit code 2) that leaves the pair's files as they are.
#include <gtest/gtest.h>

#include <algorithm>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "e2e/e2e_util.h"
#include "support/run_binary.h"

namespace kelmot::test {
namespace {

constexpr long long kT1 = 1600000000;

class ReachE2E : public ::testing::Test {
 protected:
  std::string P(const std::string& relative) const { return box_.Path(relative); }
  std::string set() const { return P("set.kvt"); }
  void Settings(const std::string& lines) { WriteFile(box_.IniPath(), "[COMMON]\r\n" + lines); }
  void Put(const std::string& relative, const std::string& content) {
    WriteFile(P(relative), content);
    SetMtime(P(relative), kT1);
  }
  bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
  KelmotSandbox box_;
};

// A pair section of a set file, with an optional stored list.
std::string Section(int n, const std::string& source, const std::string& destination,
                    bool single = false, const std::string& list = "") {
  return "[List" + std::to_string(n) + "]\r\n*source=" + source +
         "\r\n*destination=" + destination + "\r\n*adestination=\r\n" +
         (single ? "*single\r\n" : "") + list;
}

// Pair 0 cannot be read; pair 1, a good one, is backed up all the same, in
// every command.
TEST_F(ReachE2E, ASourceRootThatIsMissingOrOfTheWrongKindFailsThePairInEveryCommand) {
  Put("good/g.txt", "good");
  Put("afile.txt", "a file");
  MakeDir(P("afolder"));
  Put("dst0/kept.txt", "kept");
  const std::string stored = FileLine("kept.txt", kT1, 4, 32);
  struct Case {
    std::string source;
    bool single;
    std::string line;
  };
#ifdef _WIN32
  // The code and text of a missing name are the system's own; the line names them.
  const std::string missing = "(";
#else
  const std::string missing = "(2) No such file or directory";
#endif
  const Case cases[] = {
      {P("missing") + Native("/"), false,
       "source " + P("missing") + Native("/") + " cannot be read " + missing},
      {P("afile.txt"), false, "source " + P("afile.txt") + Native("/") + " is not a folder"},
      {P("missing.txt"), true, "source " + P("missing.txt") + " cannot be read " + missing},
      {P("afolder"), true, "source " + P("afolder") + " is not a file"},
  };
  Settings("ExistFile=2\r\n");
  for (const Case& c : cases) {
    for (const char* command : {"b", "s", "l"}) {
      SCOPED_TRACE(c.source + " " + command);
      RemoveTree(P("dst1"));
      const std::string text =
          Section(0, c.source, P("dst0"), c.single, stored) + Section(1, P("good"), P("dst1"));
      WriteFile(set(), text);
      RunResult r = box_.Run({command, "set.kvt", "/v"});
      EXPECT_EQ(r.exit_code, 2) << r.out;
      const size_t at = r.out.find(c.line);
      EXPECT_NE(at, std::string::npos) << r.out;
      const std::string rest = r.out.substr(std::min(at, r.out.size()));
      EXPECT_TRUE(Has(rest.substr(0, rest.find('\n') + 1),
                      "; nothing is copied or deleted for this pair\r\n"))
          << r.out;
      EXPECT_TRUE(Exists(P("dst0/kept.txt")));  // S deletes nothing
      if (*command == 'l') {
        EXPECT_EQ(ReadFile(P("list1.lst")), P("good/g.txt") + "\r\n");
      } else {
        EXPECT_EQ(ReadFile(P("dst1/g.txt")), "good");
        // The refused pair keeps its stored list as it was.
        EXPECT_TRUE(Has(ReadFile(set()), stored));
      }
    }
  }
}

// A destination root that exists but holds nothing, while its stored list
// records files: the mount point of a drive that is not mounted. Nothing is
// written there; with an other destination the pair goes on as before.
TEST_F(ReachE2E, AnEmptyDestinationWithAStoredListIsNeverWrittenInto) {
  Put("src/a.txt", "changed");
  Put("src/new.txt", "new");
  MakeDir(P("mnt"));  // stands for the mount point of an absent drive
  const std::string list = FileLine("a.txt", kT1 - 100, 7, 32) + FileLine("gone.txt", kT1, 1, 32);
  const std::string text = Section(0, P("src/"), P("mnt/"), false, list);
  Settings("ExistFile=2\r\n");
  for (const char* command : {"b", "s"}) {
    SCOPED_TRACE(command);
    WriteFile(set(), text);
    RunResult r = box_.Run({command, "set.kvt", "/v", "/l"});
    EXPECT_EQ(r.exit_code, 2) << r.out;
    const std::string line = "destination " + P("mnt/") +
                             " holds none of the 2 files its list records; is the drive mounted?";
    EXPECT_TRUE(Has(r.out, line + "\r\n")) << r.out;
    EXPECT_TRUE(Has(ReadFile(box_.DefaultLogPath()), " " + line + "\r\n"));
    EXPECT_FALSE(Exists(P("mnt/a.txt")));
    EXPECT_FALSE(Exists(P("mnt/new.txt")));
    EXPECT_EQ(ReadFile(set()), text);
  }

  // A missing root under an existing parent is not made for a pair whose list
  // records files: the copies are errors, and the root is told once.
  WriteFile(set(), Section(0, P("src/"), P("mnt/backup/"), false, list));
  RunResult r = box_.Run({"b", "set.kvt", "/v"});
  EXPECT_EQ(r.exit_code, 2) << r.out;
  EXPECT_TRUE(Has(r.out, "destination " + P("mnt/backup/") +
                             " is not there, while its list records 2 files; is the drive "
                             "mounted?\r\n"))
      << r.out;
  EXPECT_FALSE(Exists(P("mnt/backup")));

  // An other destination may be offline by design: the copies go there.
  WriteFile(set(), OnePairSet(P("src/"), P("mnt/"), list, P("other/")));
  r = box_.Run({"b", "set.kvt", "/v"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFile(P("other/new.txt")), "new");
  EXPECT_FALSE(Exists(P("mnt/new.txt")));

  // A root that holds anything at all is no empty mount point, also when the
  // first file its list records is not there.
  Put("mnt/unlisted.txt", "x");
  WriteFile(set(), text);
  r = box_.Run({"b", "set.kvt", "/v"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFile(P("mnt/a.txt")), "changed");

  // Once the drive is back, the pair is backed up as usual.
  Put("mnt/a.txt", "old a");
  WriteFile(set(), text);
  r = box_.Run({"b", "set.kvt", "/v"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFile(P("mnt/a.txt")), "changed");
}

#ifndef _WIN32
// Permission bits bind an unprivileged user: POSIX only.
// A folder below the root that cannot be listed, and one whose entries cannot
// be examined: each is told with its path and the system's text, the run
// fails, the rest of the tree is backed up, and S deletes nothing.
TEST_F(ReachE2E, AFolderThatCannotBeReadIsToldAndFailsTheRun) {
  Put("src/open/a.txt", "a");
  Put("src/closed/b.txt", "b");
  Put("src/unsearchable/c.txt", "c");
  Put("dst/only.txt", "only on the destination");
  SetMode(P("src/closed"), 0);
  SetMode(P("src/unsearchable"), 0644);
  Settings("ExistFile=2\r\n");
  WriteFile(set(), OnePairSet(P("src/"), P("dst/")));
  for (const char* command : {"b", "s"}) {
    SCOPED_TRACE(command);
    RunResult r = box_.RunUnprivileged({command, "set.kvt", "/v"});
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_TRUE(Has(r.out, "error read folder " + P("src/closed/") + " (13) Permission denied\r\n"))
        << r.out;
    EXPECT_TRUE(
        Has(r.out, "error read folder " + P("src/unsearchable/") + " (13) Permission denied\r\n"))
        << r.out;
    EXPECT_EQ(ReadFile(P("dst/open/a.txt")), "a");
    EXPECT_TRUE(Exists(P("dst/only.txt")));
  }
}
// Deep trees: POSIX (descriptors below the path limit).
// A chain of `depth` folders "d" below the folder `top` (made when missing),
// with the file `name` holding `content` at the bottom; made and read through
// descriptors, as no path may name the bottom.
void MakeChain(const std::string& top, int depth, const std::string& name,
               const std::string& content) {
  MakeDir(top);
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    mkdirat(fd, "d", 0755);
    int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    ASSERT_GE(next, 0) << "level " << i;
    fd = next;
  }
  int file = openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(file);
  close(fd);
}

// The content of `name` at the bottom of the chain below `top` ("" when it
// is not there).
std::string ReadChain(const std::string& top, int depth, const std::string& name) {
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < depth && fd >= 0; ++i) {
    int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  if (fd < 0) return "";
  int file = openat(fd, name.c_str(), O_RDONLY | O_CLOEXEC);
  close(fd);
  if (file < 0) return "";
  char buffer[256];
  ssize_t n = read(file, buffer, sizeof buffer);
  close(file);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

// Removes the chain below `top` from the bottom up, through "..", as a path
// walk cannot reach it.
void RemoveChain(const std::string& top, int depth, const std::string& name) {
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int level = 0;
  while (fd >= 0 && level < depth) {
    int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) break;
    close(fd);
    fd = next;
    ++level;
  }
  if (fd < 0) return;
  unlinkat(fd, name.c_str(), 0);
  while (level > 0) {
    int up = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    if (up < 0) return;
    fd = up;
    unlinkat(fd, "d", AT_REMOVEDIR);
    --level;
  }
  close(fd);
}

// 10,000 nested folders, a path of more than 20,000 bytes: backed up, found
// unchanged, and changed again.
TEST_F(ReachE2E, ATreeDeeperThanThePathLimitIsBackedUp) {
  constexpr int kDepth = 10000;
  struct Cleanup {
    std::string src, dst;
    ~Cleanup() {
      RemoveChain(src, kDepth, "deep.txt");
      RemoveChain(dst, kDepth, "deep.txt");
    }
  } cleanup{P("src"), P("dst")};
  MakeChain(P("src"), kDepth, "deep.txt", "at the bottom");
  Put("src/top.txt", "top");
  // Several threads: the scan's workers list the chain too.
  Settings("Threads=4\r\n");
  WriteFile(set(), OnePairSet(P("src/"), P("dst/")));
  RunResult r = box_.Run({"b", "set.kvt", "/v"});
  ASSERT_EQ(r.exit_code, 0) << r.out.substr(0, 2000);
  EXPECT_EQ(ReadChain(P("dst"), kDepth, "deep.txt"), "at the bottom");
  EXPECT_EQ(ReadFile(P("dst/top.txt")), "top");
  std::string saved = ReadFile(set());
  const size_t at = saved.find("/deep.txt | ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_GT(at - saved.rfind("\r\n", at), size_t{8000});  // the key's length
  // Nothing changed: nothing to copy. Changed at the bottom: copied again.
  r = box_.Run({"b", "set.kvt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(EndsWith(r.out, BackupTotals(0, 0, 0, 0, 0))) << r.out.substr(0, 2000);
  MakeChain(P("src"), kDepth, "deep.txt", "changed at the bottom");
  r = box_.Run({"s", "set.kvt", "/v"});
  EXPECT_EQ(r.exit_code, 0) << r.out.substr(0, 2000);
  EXPECT_EQ(ReadChain(P("dst"), kDepth, "deep.txt"), "changed at the bottom");
}

#endif  // _WIN32

}  // namespace
}  // namespace kelmot::test
