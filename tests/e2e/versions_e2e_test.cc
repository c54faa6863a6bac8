// End-to-end tests of older versions: files that a run replaces or deletes
// are kept in the versions folder of their root, and entries that changed
// kind are moved out of the way only where nothing is lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_util.h"
#include "support/run_binary.h"

namespace kelmot::test {
namespace {

constexpr long long kT1 = 1600000000;  // 2020-09-13
constexpr long long kT2 = 1650000000;  // 2022-04-15

bool IsStampName(const std::string& name) {
  const std::string form = "dddd-dd-dd_dddddd";
  if (name.size() != form.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(name[i])) : name[i] != form[i]) {
      return false;
    }
  }
  return true;
}

class VersionsE2E : public ::testing::Test {
 protected:
  std::string src(const std::string& key = "") const { return box_.Path("src/" + key); }
  std::string dst(const std::string& key = "") const { return box_.Path("dst/" + key); }
  std::string versions() const { return dst(".kelmot-versions"); }
  void Settings(const std::string& lines) { WriteFile(box_.IniPath(), "[COMMON]\r\n" + lines); }
  void Put(const std::string& path, const std::string& content, long long mtime) {
    WriteFile(path, content);
    SetMtime(path, mtime);
  }
  void WriteSet() { WriteFile(box_.Path("set.kvt"), OnePairSet(src(), dst())); }
  RunResult Run(const std::vector<std::string>& args) { return box_.Run(args); }
  // The one version folder of the destination (fails the test otherwise).
  std::string OnlyStamp() {
    std::vector<std::string> names = Names(versions());
    EXPECT_EQ(names.size(), 1u);
    if (names.size() != 1) return "";
    EXPECT_TRUE(IsStampName(names[0])) << names[0];
    return names[0];
  }
  KelmotSandbox box_;
};

TEST_F(VersionsE2E, ReplacedAndDeletedFilesAreKeptWithTheirTimesAndBits) {
  Settings("Versions=1\r\nExistFile=2\r\nDotDirs=1\r\n");
  Put(src("a.txt"), "first", kT1);
  Put(src("sub/gone.txt"), "gone", kT1);
  Put(src("same.txt"), "same", kT1);
#ifndef _WIN32
  SetMode(src("a.txt"), 0640);
#endif
  WriteSet();
  ASSERT_EQ(Run({"b", "set.kvt"}).exit_code, 0);
  EXPECT_FALSE(Exists(versions())) << "a first backup replaces nothing";

  Put(src("a.txt"), "second", kT2);
  std::filesystem::remove(FsPath(src("sub/gone.txt")));
  RunResult r = Run({"s", "set.kvt"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFile(dst("a.txt")), "second");
  EXPECT_FALSE(Exists(dst("sub/gone.txt")));
  const std::string stamp = OnlyStamp();
  const std::string kept = versions() + Native("/" + stamp + "/");
  EXPECT_EQ(ReadFile(kept + "a.txt"), "first");
  EXPECT_EQ(MtimeSeconds(kept + "a.txt"), kT1);
#ifndef _WIN32
  EXPECT_EQ(FileMode(kept + "a.txt"), 0640u);
  EXPECT_EQ(FileMode(versions()), 0700u) << "older versions are private to the owner";
#endif
  EXPECT_EQ(ReadFile(kept + Native("sub/gone.txt")), "gone");
  EXPECT_FALSE(Exists(kept + "same.txt"));

  // The versions folder is nobody's file: a scanned destination (no stored
  // list), DotDirs=1 and deletions on do not copy it back, list or delete it.
  WriteSet();
  r = Run({"s", "set.kvt"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_FALSE(Exists(src(".kelmot-versions")));
  EXPECT_EQ(ReadFile(kept + "a.txt"), "first");
  EXPECT_EQ(ReadFile(box_.Path("set.kvt")).find(".kelmot-versions"), std::string::npos);
}

TEST_F(VersionsE2E, AFileWhoseVersionCannotBeKeptIsNotReplaced) {
  Settings("Versions=1\r\n");
  Put(src("a.txt"), "first", kT1);
  WriteSet();
  ASSERT_EQ(Run({"b", "set.kvt"}).exit_code, 0);
  const std::string list = ReadFile(box_.Path("set.kvt"));
  // A file where the versions folder would be: no version can be kept.
  WriteFile(versions(), "in the way");
  Put(src("a.txt"), "second", kT2);

  RunResult r = Run({"b", "set.kvt"});
  EXPECT_EQ(r.exit_code, 2) << r.out;
  EXPECT_NE(r.out.find("error keep version of " + dst("a.txt")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("it is not replaced"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("   Errors:1\r\n"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(dst("a.txt")), "first");
  EXPECT_EQ(ReadFile(box_.Path("set.kvt")), list) << "the old file stays recorded";
}

TEST_F(VersionsE2E, OldVersionFoldersAreRemovedAtTheStartOfARun) {
  struct Case {
    const char* settings;
    bool old_removed;
  } cases[] = {
      {"Versions=1\r\n", true},                     // KeepVersions=30 by default
      {"Versions=1\r\nKeepVersions=0\r\n", false},  // keeps all
      {"Versions=0\r\n", false},                    // versions off: nothing touched
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    KelmotSandbox box;
    WriteFile(box.IniPath(), std::string("[COMMON]\r\n") + c.settings);
    const std::string v = box.Path("dst/.kelmot-versions/");
    WriteFile(v + Native("2000-01-01_000000/deep/old.txt"), "old");
    WriteFile(v + Native("2999-01-01_000000/new.txt"), "new");  // not old enough
    WriteFile(v + Native("keep-me/mine.txt"), "mine");          // not a name the program made
    WriteFile(v + Native("2000-01-01_00000x/mine.txt"), "mine");
#ifndef _WIN32
    SetMode(v + Native("2000-01-01_000000/deep/old.txt"), 0444);
    SetMode(v + Native("2000-01-01_000000/deep"), 0555);
#endif
    WriteFile(box.Path("src/a.txt"), "a");
    WriteFile(box.Path("set.kvt"), OnePairSet(box.Path("src/"), box.Path("dst/")));
    RunResult r = box.Run({"b", "set.kvt"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::vector<std::string> expected = {"2999-01-01_000000", "2000-01-01_00000x", "keep-me"};
    if (!c.old_removed) expected.push_back("2000-01-01_000000");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(box.Path("dst/.kelmot-versions")), expected);
  }
}

// A source file that became a folder (k) and a folder that became a file
// (dd), after a first backup. For S, whose pair now has a stored list, each is
// a conflict of the two-way sync, which NewerFile resolves.
TEST_F(VersionsE2E, EntriesThatChangedKindAreMovedAsideOnlyWhereNothingIsLost) {
  enum Kept { kNowhere, kInVersions, kBeside };  // where the old entries are kept
  struct Case {
    const char* command;
    const char* settings;
    int exit_code;
    bool replaced;  // the new entries are on the destination
    Kept kept;
  } cases[] = {
      {"b", "Versions=0\r\n", 2, false, kNowhere},
      {"b", "Versions=1\r\n", 0, true, kInVersions},
      {"s", "NewerFile=2\r\n", 2, true, kBeside},
      {"s", "NewerFile=2\r\nVersions=1\r\n", 2, true, kInVersions},
      {"s", "NewerFile=1\r\n", 2, false, kNowhere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.settings);
    KelmotSandbox box;
    auto src = [&](const std::string& key) { return box.Path("src/" + key); };
    auto dst = [&](const std::string& key) { return box.Path("dst/" + key); };
    WriteFile(src("k"), "k was a file");
    WriteFile(src("dd/deep/in.txt"), "in");
    WriteFile(src("dd/in2.txt"), "in2");
    WriteFile(box.Path("set.kvt"), OnePairSet(box.Path("src/"), box.Path("dst/")));
    ASSERT_EQ(box.Run({"b", "set.kvt"}).exit_code, 0);
    std::filesystem::remove_all(FsPath(src("k")));
    std::filesystem::remove_all(FsPath(src("dd")));
    WriteFile(src("k/x.txt"), "x");
    WriteFile(src("k/y.txt"), "y");
    WriteFile(src("dd"), "dd is a file now");
    WriteFile(box.IniPath(), std::string("[COMMON]\r\n") + c.settings);

    RunResult r = box.Run({c.command, "set.kvt"});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    const bool sync = std::string(c.command) == "s";
    if (c.replaced) {
      EXPECT_EQ(ReadFile(dst("k/y.txt")), "y");
      EXPECT_EQ(ReadFile(dst("dd")), "dd is a file now");
    } else {
      // Nothing is lost, and the user is told once what to do.
      EXPECT_EQ(ReadFile(dst("k")), "k was a file");
      EXPECT_EQ(ReadFile(dst("dd/deep/in.txt")), "in");
      const std::string told =
          sync ? "conflict: k is a folder on the source and a file on the destination; both "
                 "sides are left as they are"
               : dst("k") + " is a file where the source now has a folder";
      ASSERT_NE(r.out.find(told), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find(told, r.out.find(told) + 1), std::string::npos) << r.out;
      if (!sync) {
        EXPECT_NE(r.out.find(dst("dd") + " is a folder where the source now has a file"),
                  std::string::npos)
            << r.out;
      }
    }
    if (c.kept == kInVersions) {
      std::vector<std::string> stamps = Names(dst(".kelmot-versions"));
      ASSERT_EQ(stamps.size(), 1u);
      const std::string kept = dst(".kelmot-versions/" + stamps[0] + "/");
      EXPECT_EQ(ReadFile(kept + "k"), "k was a file");
      EXPECT_EQ(ReadFile(kept + Native("dd/deep/in.txt")), "in");
    }
    if (c.kept == kBeside) {
      // Kept as the conflict copies k.conflict-<stamp> and dd.conflict-<stamp>.
      std::vector<std::string> names = Names(box.Path("dst"));
      ASSERT_EQ(names.size(), 4u) << r.out;
      EXPECT_EQ(names[1].substr(0, 12), "dd.conflict-");
      EXPECT_EQ(ReadFile(dst(names[1] + Native("/deep/in.txt"))), "in");
      EXPECT_EQ(names[3].substr(0, 11), "k.conflict-");
      EXPECT_EQ(ReadFile(dst(names[3])), "k was a file");
    }
    // The stored list follows what is on the destination: a second run has
    // nothing left to do where the first one could.
    if (c.exit_code == 0) {
      RunResult again = box.Run({c.command, "set.kvt"});
      EXPECT_EQ(again.exit_code, 0) << again.out;
      EXPECT_NE(again.out.find("   new files:0\r\n   updated files:0"), std::string::npos)
          << again.out;
    }
  }
}

}  // namespace
}  // namespace kelmot::test
