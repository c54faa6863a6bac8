// How a run ends, end to end with the real binary: the exit code of a clean
// run, of a run that reached its end with failures and of a run stopped before
// it began; the parameters that stop it; one run at a time per set file.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/e2e_util.h"
#ifndef _WIN32
#include "support/pty_run.h"
#endif
#include "support/run_binary.h"

namespace kelmot::test {
namespace {

constexpr long long kT1 = 1700000000;

class RunOutcomeE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(box_.Path("src/a.txt"), "alpha");
    WriteFile(box_.Path("src/sub/b.txt"), "beta");
    SetMtime(box_.Path("src/a.txt"), kT1);
    SetMtime(box_.Path("src/sub/b.txt"), kT1);
    MakeDir(box_.Path("dst"));
    WriteFile(set(), OnePairSet(box_.Path("src/"), box_.Path("dst/")));
  }
  std::string set() const { return box_.Path("set.kvt"); }

  KelmotSandbox box_;
};

TEST_F(RunOutcomeE2E, ParametersThatAreNotUnderstoodStopTheRunBeforeAnythingIsTouched) {
  const std::string set_before = ReadFile(set());
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    bool usage;  // else the version line alone
  };
  const Case cases[] = {
      {{"s", "set.kvt", "--dry-run"}, 1, true},
      {{"s", "set.kvt", "/c", "c"}, 1, true},
      {{"s", "set.kvt", "-x"}, 1, true},
      {{"s", "set.kvt", "-cq"}, 1, true},
      {{"s", "missing.kvt", "-q"}, 1, true},  // before the set file is looked at
      {{"s", "set.kvt", "/x"}, 1, true},      // a letter that is no option
      {{"s", "set.kvt", "/l", "/verify"}, 1, true},
      {{"b", "set.kvt", "/test"}, 1, true},
      {{"/?"}, 0, true},
      {{"s", "set.kvt", "/?"}, 0, true},  // never the sync
      {{"/?", "set.kvt", "/l"}, 0, true},
      {{"--help"}, 0, true},
      {{"s", "set.kvt", "/l", "-h"}, 0, true},
      {{"--version"}, 0, false},
      {{"b", "set.kvt", "--version"}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    RunResult r = box_.Run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out.rfind("KELMOT - console utility Ver. 2.0c for VORDAN.\r\n", 0), 0u) << r.out;
    if (c.usage) {
      EXPECT_NE(r.out.find("Example:"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out, "KELMOT - console utility Ver. 2.0c for VORDAN.\r\n");
    }
    EXPECT_FALSE(Exists(box_.IniPath()));
    EXPECT_FALSE(Exists(box_.DefaultLogPath()));
    EXPECT_FALSE(Exists(box_.Path("dst/a.txt")));
    EXPECT_FALSE(Exists(box_.Path("missing.kvt")));
    EXPECT_EQ(ReadFile(set()), set_before);
  }
}

TEST_F(RunOutcomeE2E, AMisspeltKeyInTheSetFileStopsTheRunWithTheFileUnchanged) {
  const std::string text = "[List0]\r\n*source=" + box_.Path("src/") +
                           "\r\n*destinaton=" + box_.Path("dst/") + "\r\n" +
                           FileLine("*star.txt", kT1, 1, 32);
  WriteFile(set(), text);
  for (const char* command : {"b", "s", "l"}) {
    SCOPED_TRACE(command);
    RunResult r = box_.Run({command, "set.kvt", "/l"});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("Error in set.kvt line 3 \"*destinaton=" + box_.Path("dst/") + "\""),
              std::string::npos)
        << r.out;
    EXPECT_EQ(ReadFile(set()), text);
    EXPECT_FALSE(Exists(box_.Path("dst/a.txt")));
    EXPECT_FALSE(Exists(box_.Path("list1.lst")));
  }
#ifndef _WIN32
  // A file line whose name begins with "*" is no key line: it loads. (Windows
  // names cannot hold a "*".)
  WriteFile(box_.Path("dst/*star.txt"), "s");
  WriteFile(set(),
            OnePairSet(box_.Path("src/"), box_.Path("dst/"), FileLine("*star.txt", kT1, 1, 32)));
  RunResult r = box_.Run({"b", "set.kvt"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(ReadFile(set()).find("*star.txt | "), std::string::npos);
#endif
}

TEST_F(RunOutcomeE2E, DashLettersAreOptionLetters) {
  // -c: compare only, so nothing is copied or saved; Esc answers the report.
  const std::string set_before = ReadFile(set());
  RunResult r = box_.Run({"b", "set.kvt", "-cv"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_FALSE(Exists(box_.Path("dst/a.txt")));
  EXPECT_EQ(ReadFile(set()), set_before);

  r = box_.Run({"b", "set.kvt", "-V", "-l"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFile(box_.Path("dst/a.txt")), "alpha");
  EXPECT_EQ(r.out.find("Searching..."), std::string::npos) << r.out;  // -V: no progress
  EXPECT_TRUE(Exists(box_.DefaultLogPath()));

  // "/LOG", in any case, is the log letter as a word.
  std::remove(box_.DefaultLogPath().c_str());
  r = box_.Run({"b", "set.kvt", "/Log", "/v"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(Exists(box_.DefaultLogPath()));
}

TEST_F(RunOutcomeE2E, ACleanRunExitsZeroAndOneWithFailuresTwo) {
  RunResult r = box_.Run({"b", "set.kvt"});
  EXPECT_EQ(r.exit_code, 0) << r.out;

  // A file given up: a file stands where the copy needs a folder.
  WriteFile(box_.Path("src/new/c.txt"), "gamma");
  WriteFile(box_.Path("dst/new"), "in the way");
  r = box_.Run({"b", "set.kvt"});
  EXPECT_EQ(r.exit_code, 2) << r.out;
  EXPECT_NE(r.out.find("Errors:1"), std::string::npos) << r.out;
  std::remove(box_.Path("dst/new").c_str());
  r = box_.Run({"b", "set.kvt"});
  EXPECT_EQ(r.exit_code, 0) << r.out;

  // The set file cannot be saved: the run's copies are done, the record is not.
  WriteFile(box_.Path("src/d.txt"), "delta");
  SetMode(set(), 0444);
  r = box_.Run({"b", "set.kvt"});
  EXPECT_EQ(r.exit_code, 2) << r.out;
  EXPECT_NE(r.out.find("error open .kvt file set.kvt"), std::string::npos) << r.out;
  SetMode(set(), 0644);

  // A deletion that fails: the file deleted on the source is read-only on the
  // destination (and was so when the list was stored).
  WriteFile(set(), ReadFile(set()) + FileLine("gone.txt", kT1, 1, 33, 0444));
  WriteFile(box_.Path("dst/gone.txt"), "g");
  SetMtime(box_.Path("dst/gone.txt"), kT1);
  SetMode(box_.Path("dst/gone.txt"), 0444);
  WriteFile(box_.IniPath(), "[COMMON]\r\nVersion=v\r\nExistFile=2\r\n");
  r = box_.Run({"s", "set.kvt"});
  EXPECT_EQ(r.exit_code, 2) << r.out;
  EXPECT_NE(r.out.find("Can't delete file"), std::string::npos) << r.out;
}

// A set file made on the other system: its roots cannot exist here, so the run
// refuses the pair by name, copies nothing, creates nothing and exits 2.
TEST_F(RunOutcomeE2E, ARootOfTheOtherSystemIsRefusedByName) {
#ifdef _WIN32
  const std::string foreign = "/home/me/Data/";
#else
  const std::string foreign = "C:\\Users\\me\\Data\\";
#endif
  struct Case {
    std::string set;
    std::string message;
  };
  const Case cases[] = {
      {OnePairSet(box_.Path("src/"), foreign), "destination path N1 " + foreign},
      {OnePairSet(foreign, box_.Path("dst/")), "source path N1 " + foreign},
      {OnePairSet(box_.Path("src/"), box_.Path("dst/"), "", foreign),
       "other destination path N1 " + foreign},
  };
  for (const Case& c : cases) {
    WriteFile(set(), c.set);
    RunResult r = box_.Run({"b", "set.kvt"});
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("cannot exist on this system: the set file was made on another one"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(Exists(box_.Path("dst/a.txt")));
  }
}

#ifndef _WIN32
// A terminal: POSIX only (pseudo-terminals).
TEST_F(RunOutcomeE2E, ASecondRunOnTheSameSetFileIsRefusedWhileTheFirstWaits) {
  PtyRun first(box_, {"b", "set.kvt", "/d"});
  ASSERT_TRUE(first.WaitFor("Apply changes? (y/n)")) << first.output();
  const std::string set_while_held = ReadFile(set());

  for (const char* command : {"b", "s", "l"}) {
    RunResult second = box_.Run({command, "set.kvt", "/l"});
    EXPECT_EQ(second.exit_code, 1) << command;
    EXPECT_EQ(second.out, "Set file set.kvt is in use by another run\r\n") << command;
  }
  EXPECT_NE(ReadFile(box_.DefaultLogPath()).find("Set file set.kvt is in use by another run"),
            std::string::npos);
  EXPECT_FALSE(Exists(box_.Path("list1.lst")));
  EXPECT_EQ(ReadFile(set()), set_while_held);

  first.Send("y");
  RunResult r = first.Finish();
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFile(box_.Path("dst/a.txt")), "alpha");

  // Free again once the first run has ended.
  EXPECT_EQ(box_.Run({"b", "set.kvt"}).exit_code, 0);
}

// The exit code of a started run, or 128 + the signal that ended it.
int WaitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// SIGPIPE: POSIX only.
TEST_F(RunOutcomeE2E, AClosedStandardOutputDoesNotEndTheRun) {
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  close(out[0]);  // nobody reads
  pid_t pid = box_.Start({"b", "set.kvt", "/l"}, out[1]);
  close(out[1]);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitExit(pid), 0);
  EXPECT_EQ(ReadFile(box_.Path("dst/sub/b.txt")), "beta");
  EXPECT_NE(ReadFile(set()).find(Native("sub/b.txt") + " | "), std::string::npos);
  EXPECT_NE(ReadFile(box_.DefaultLogPath()).find("end Halvoria"), std::string::npos);
}
#endif  // _WIN32

TEST(RootsE2E, ASingleFilePairKeepsItsOneLetterDestinationOverRuns) {
  KelmotSandbox box;
  WriteFile(box.Path("a.txt"), "alpha");
  MakeDir(box.Path("b"));
  WriteFile(box.Path("set.kvt"),
            "[List0]\r\n*source=a.txt\r\n*destination=b/\r\n*adestination=\r\n*single\r\n");
  for (int run = 0; run < 3; ++run) {
    RunResult r = box.Run({"b", "set.kvt", "/v"});
    ASSERT_EQ(r.exit_code, 0) << run << "\n" << r.out;
    EXPECT_NE(ReadFile(box.Path("set.kvt")).find("*destination=b/\r\n"), std::string::npos) << run;
  }
  EXPECT_EQ(ReadFile(box.Path("b/a.txt")), "alpha");
}

#ifndef _WIN32
// Control characters in file names: POSIX only (Windows refuses them).
TEST(ConsoleTextE2E, NamesCannotDriveTheTerminalButFilesKeepTheirBytes) {
  KelmotSandbox box;
  const std::string name = "e\x1b[2Jvil.txt";
  WriteFile(box.Path("src/" + name), "x");
  MakeDir(box.Path("dst"));
  WriteFile(box.Path("set.kvt"), OnePairSet(box.Path("src/"), box.Path("dst/")));

  RunResult list = box.Run({"l", "set.kvt"});
  ASSERT_EQ(list.exit_code, 0) << list.out;
  EXPECT_EQ(ReadFile(box.Path("list1.lst")), box.Path("src/") + name + "\r\n");

  // A folder in the way makes the copy fail, and its console line name the file.
  WriteFile(box.Path("dst/" + name + "/inside"), "");
  RunResult r = box.Run({"b", "set.kvt", "/l"});
  ASSERT_EQ(r.exit_code, 2) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("e\\x1b[2Jvil.txt"), std::string::npos) << r.out;
  // The log shows the name escaped too, so that reading the log cannot drive a terminal.
  const std::string log = ReadFile(box.DefaultLogPath());
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
  EXPECT_NE(log.find("e\\x1b[2Jvil.txt"), std::string::npos) << log;

  // A line of the set file that is reported shows its text escaped too.
  WriteFile(box.Path("set.kvt"), ReadFile(box.Path("set.kvt")) + "../\x1b]0;x\x07 | 1 | 1 | 1\r\n");
  r = box.Run({"b", "set.kvt", "/v"});
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\\x1b]0;x\\x07"), std::string::npos) << r.out;
}
#endif  // _WIN32

// The file lines of a saved set file: the lines that hold " | ".
[[maybe_unused]] int FileLines(const std::string& text) {
  int lines = 0;
  for (size_t at = text.find(" | "); at != std::string::npos;
       at = text.find(" | ", text.find('\n', at))) {
    ++lines;
  }
  return lines;
}

#ifndef _WIN32
// SIGKILL: POSIX only.
TEST(CheckpointE2E, AKilledRunsCopiesAreRecordedAndNotCopiedAgain) {
  KelmotSandbox box;
  constexpr int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i) {
    WriteFile(box.Path("src/d" + std::to_string(i % 30) + "/f" + std::to_string(i)), "x");
  }
  MakeDir(box.Path("dst"));
  const std::string set = box.Path("set.kvt");
  WriteFile(set, OnePairSet(box.Path("src/"), box.Path("dst/")));
  WriteFile(box.IniPath(), "[COMMON]\r\nVersion=v\r\nCheckpoint=0\r\n");

  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null_fd, 0);
  pid_t pid = box.Start({"b", "set.kvt"}, null_fd);
  close(null_fd);
  ASSERT_GT(pid, 0);
  // Kill it once a checkpoint has recorded some of its copies.
  int recorded = 0;
  for (int wait = 0; wait < 2000 && recorded == 0; ++wait) {
    recorded = FileLines(ReadFile(set));
    if (recorded == 0) usleep(5000);
  }
  kill(pid, SIGKILL);
  WaitExit(pid);
  recorded = FileLines(ReadFile(set));
  ASSERT_GT(recorded, 0);

  // The next run reads the set file and copies only what was not recorded.
  RunResult r = box.Run({"b", "set.kvt"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("Copied:" + std::to_string(kFiles - recorded) + " "), std::string::npos)
      << recorded << "\n"
      << r.out;
  EXPECT_EQ(FileLines(ReadFile(set)), kFiles);
  EXPECT_EQ(ReadFile(box.Path("dst/d7/f2227")), "x");
}
#endif  // _WIN32

}  // namespace
}  // namespace kelmot::test
