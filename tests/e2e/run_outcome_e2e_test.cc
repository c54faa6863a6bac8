// How a run ends, end to end with the real binary: the exit code of a clean
// run, of a run that reached its end with failures and of a run stopped before
// it began; the parameters that stop it; one run at a time per set file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/e2e_util.h"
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

  // A deletion that fails.
  WriteFile(set(), ReadFile(set()) + FileLine("gone.txt", kT1, 1, 32));
  MakeDir(box_.Path("dst/gone.txt/inside"));  // a folder is not deleted as a file
  WriteFile(box_.IniPath(), "[COMMON]\r\nVersion=v\r\nExistFile=2\r\n");
  r = box_.Run({"s", "set.kvt"});
  EXPECT_EQ(r.exit_code, 2) << r.out;
  EXPECT_NE(r.out.find("Can't delete file"), std::string::npos) << r.out;
}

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

}  // namespace
}  // namespace kelmot::test
