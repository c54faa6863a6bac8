// End-to-end tests of the exclusion patterns (Exclude, ExcludeFrom): the real
// binary on real trees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_util.h"
#include "support/run_binary.h"

namespace kelmot::test {
namespace {

constexpr long long kT1 = 1600000000;

class ExclusionE2E : public ::testing::Test {
 protected:
  std::string src() const { return box_.Path("src"); }
  std::string dst() const { return box_.Path("dst"); }
  std::string set() const { return box_.Path("set.kvt"); }
  std::string S(const std::string& key) const { return src() + Native("/" + key); }
  std::string D(const std::string& key) const { return dst() + Native("/" + key); }
  void Settings(const std::string& lines) { WriteFile(box_.IniPath(), "[COMMON]\r\n" + lines); }
  void Put(const std::string& path, long long mtime = kT1) {
    WriteFile(path, "x");
    SetMtime(path, mtime);
  }
  std::string Log() const { return ReadFile(box_.DefaultLogPath()); }
  KelmotSandbox box_;
};

// An excluded entry is left out of both sides: never copied, never deleted
// on the destination; the rest is synchronised as usual, and the count of
// entries left out is logged and shown by /c.
TEST_F(ExclusionE2E, ExcludedEntriesAreLeftOutOfBothSides) {
  Settings(
      "ExistFile=2\r\nExclude=node_modules/; *.tmp ;/docs/cache/\r\n"
      "ExcludeFrom=more.txt\r\n");
  // A relative ExcludeFrom name is read from the settings file's folder.
  const std::string ini = box_.IniPath();
  WriteFile(ini.substr(0, ini.find_last_of("/\\") + 1) + "more.txt",
            "# comment\r\n\r\n  # indented comment\r\nTrash/\r\n");
  Put(S("keep.txt"));
  Put(S("a.tmp"));
  Put(S("node_modules/x.js"));
  Put(S("web/node_modules/y.js"));
  Put(S("docs/cache/c.txt"));
  Put(S("docs/readme.txt"));
  Put(S("sub/docs/cache/kept.txt"));  // the anchored pattern matches at the root only
  Put(S("Trash/t.txt"));
  Put(D("node_modules/only-here.js"));
  Put(D("old.tmp"));
  Put(D("Trash/t2.txt"));
  Put(D("gone.txt"));
  WriteFile(set(), OnePairSet(src(), dst()));

  RunResult preview = box_.Run({"s", "set.kvt", "/c"}, "x");
  ASSERT_EQ(preview.exit_code, 0) << preview.out;
  // keep.txt, docs/readme.txt, sub/docs/cache/kept.txt and the three folders
  // on the way; left out: a.tmp, node_modules, web/node_modules, docs/cache,
  // Trash on the source; node_modules, old.tmp, Trash on the destination.
  EXPECT_NE(preview.out.find("exclusions left out 5 entries of " + src() + Native("/") +
                             " and 3 of " + dst() + Native("/")),
            std::string::npos)
      << preview.out;

  RunResult run = box_.Run({"s", "set.kvt", "/l"});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(Exists(D("keep.txt")));
  EXPECT_TRUE(Exists(D("docs/readme.txt")));
  EXPECT_TRUE(Exists(D("sub/docs/cache/kept.txt")));
  for (const char* key :
       {"a.tmp", "node_modules/x.js", "web/node_modules", "docs/cache", "Trash/t.txt"})
    EXPECT_FALSE(Exists(D(key))) << key;
  for (const char* key : {"node_modules/only-here.js", "old.tmp", "Trash/t2.txt"})
    EXPECT_TRUE(Exists(D(key))) << key;
  EXPECT_FALSE(Exists(D("gone.txt")));  // not excluded: only on the destination, deleted
  EXPECT_NE(Log().find("exclusions left out 5 entries"), std::string::npos);
}

// Entries of a stored list that a pattern added later matches stay as they
// are: nothing is deleted because of the pattern, and the list keeps them.
TEST_F(ExclusionE2E, APatternAddedLaterDeletesNothing) {
  Settings("ExistFile=2\r\n");
  Put(S("keep.txt"));
  Put(S("build/out.o"));
  WriteFile(set(), OnePairSet(src(), dst()));
  ASSERT_EQ(box_.Run({"b", "set.kvt"}).exit_code, 0);
  ASSERT_TRUE(Exists(D("build/out.o")));

  Settings("ExistFile=2\r\nExclude=build/\r\n");
  RemoveTree(S("build"));
  RunResult run = box_.Run({"s", "set.kvt"});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(Exists(D("build/out.o")));
  EXPECT_NE(ReadFile(set()).find(Native("build/out.o")), std::string::npos);
}

TEST_F(ExclusionE2E, AnExclusionFileThatCannotBeReadStopsTheRun) {
  Settings("ExcludeFrom=missing.txt\r\n");
  Put(S("a.txt"));
  WriteFile(set(), OnePairSet(src(), dst()));
  RunResult run = box_.Run({"b", "set.kvt"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.out.find("Cannot read the exclusion file"), std::string::npos) << run.out;
  EXPECT_FALSE(Exists(D("a.txt")));
  EXPECT_EQ(ReadFile(set()), OnePairSet(src(), dst()));
}

}  // namespace
}  // namespace kelmot::test
