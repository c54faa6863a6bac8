// End-to-end tests of the guard against mass change (MaxChange).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/e2e_util.h"
#include "support/run_binary.h"

namespace kelmot::test {
namespace {

// Runs the real binary twice over generated trees: a first run copies the files and stores their
// list, then the source is altered and a second run must stop, ask or go on. The first run has to
// succeed, because the share of changed files is counted against what it recorded. Exit code,
// console text and the destination's contents together show whether the pair was applied.
constexpr long long kT1 = 1600000000;
constexpr long long kT2 = 1650000000;

// Adding 1000 keeps the names the same length, f1000.txt to f1199.txt for 200 files. Key(0) is
// among the altered files in both tests, so it serves as the probe on the destination.
std::string Key(int i) {
  return "f" + std::to_string(1000 + i) + ".txt";
}

// The limit must be exceeded, not just reached: 100 of 200 is exactly 50% and passes. At least 100
// affected files are also needed: 99 of 120 is above 80% and still passes.
TEST(GuardE2E, AMassChangeStopsThePairUnlessTheUserAgrees) {
  struct Case {
    const char* name;
    int files, changed;
    std::vector<std::string> options;
    const char* input;
    int exit_code;
    bool applied;
    const char* line;  // expected on the console; "" for no guard line at all
  } cases[] = {
      {"over the share",
       200,
       150,
       {},
       "",
       2,
       false,
       "150 of 200 files listed would be overwritten or deleted (75%), more than "
       "MaxChange=50%; nothing is applied to this pair (run with /d to decide)"},
      {"asked, yes",
       200,
       150,
       {"/d"},
       "y",
       0,
       true,
       "150 of 200 files listed would be overwritten or deleted (75%), more than "
       "MaxChange=50%\r\n"},
      {"asked, no", 200, 150, {"/d"}, "n", 0, false, "more than MaxChange=50%\r\n"},
      {"compare only shows the share",
       200,
       40,
       {"/c"},
       "x",
       0,
       false,
       "40 of 200 files listed would be overwritten or deleted (20%)\r\n"},
      {"under the share", 200, 100, {}, "", 0, true, ""},
      {"fewer than 100 files", 120, 99, {}, "", 0, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KelmotSandbox box;
    WriteFile(box.IniPath(), "[COMMON]\r\nMaxChange=50\r\n");
    for (int i = 0; i < c.files; ++i) {
      WriteFile(box.Path("src/" + Key(i)), "good");
      SetMtime(box.Path("src/" + Key(i)), kT1);
    }
    WriteFile(box.Path("set.kvt"), OnePairSet(box.Path("src/"), box.Path("dst/")));
    // All files are new here and the run still succeeds with MaxChange=50, so new files do not
    // count as change.
    ASSERT_EQ(box.Run({"b", "set.kvt"}).exit_code, 0);
    const std::string saved = ReadFile(box.Path("set.kvt"));
    for (int i = 0; i < c.changed; ++i) {
      // The new content has four bytes like the old, so only the later time set below tells the
      // versions apart.
      WriteFile(box.Path("src/" + Key(i)), "BAD!");
      SetMtime(box.Path("src/" + Key(i)), kT2);
    }
    // The expected lines still say 200 files, not 201, so this file is outside the count.
    WriteFile(box.Path("src/new.txt"), "new");  // new files of a stopped pair wait too

    std::vector<std::string> args = {"b", "set.kvt"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r = box.Run(args, c.input);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    EXPECT_EQ(ReadFile(box.Path("dst/" + Key(0))), c.applied ? "BAD!" : "good");
    EXPECT_EQ(Exists(box.Path("dst/new.txt")), c.applied);
    // A pair stopped without a question must leave the set file byte for byte as the first run
    // saved it.
    if (!c.applied && c.options.empty()) {
      EXPECT_EQ(ReadFile(box.Path("set.kvt")), saved);
    }
    if (*c.line == '\0') {
      EXPECT_EQ(r.out.find("files listed would be"), std::string::npos) << r.out;
    } else {
      EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    }
  }
}

// With ExistFile=2 a sync deletes what exists only on the destination, so files missing from the
// source count like overwritten ones.
TEST(GuardE2E, DeletionsCountUnderSync) {
  KelmotSandbox box;
  WriteFile(box.IniPath(), "[COMMON]\r\nMaxChange=50\r\nExistFile=2\r\n");
  for (int i = 0; i < 150; ++i) WriteFile(box.Path("src/" + Key(i)), "x");
  WriteFile(box.Path("set.kvt"), OnePairSet(box.Path("src/"), box.Path("dst/")));
  ASSERT_EQ(box.Run({"s", "set.kvt"}).exit_code, 0);
  // A wrong source root: every file looks deleted.
  for (int i = 0; i < 149; ++i) std::remove(box.Path("src/" + Key(i)).c_str());

  RunResult r = box.Run({"s", "set.kvt"});
  EXPECT_EQ(r.exit_code, 2) << r.out;
  // 149 of 150 is 99.3%, printed as 99%.
  EXPECT_NE(r.out.find("149 of 150 files listed would be overwritten or deleted (99%)"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(Exists(box.Path("dst/" + Key(0))));
  EXPECT_NE(r.out.find("   Deleted:0\r\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kelmot::test
