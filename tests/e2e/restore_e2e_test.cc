// End-to-end tests of getting files back: the Restore command (R), from the
// stored list and from the version folders, and the Verify command (V).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "e2e/e2e_util.h"
#include "support/run_binary.h"

namespace kelmot::test {
namespace {

constexpr long long kT1 = 1600000000;  // 2020-09-13

const char* const kKeys[] = {"a.txt", "docs/report.doc", "docs/old/notes.txt", "photos/1.jpg",
                             "photos/2.jpg"};

std::string Content(const std::string& key) {
  return "the good content of " + key;
}

class RestoreE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(box_.IniPath(), "[COMMON]\r\nVersions=1\r\nExistFile=2\r\n");
    for (const char* key : kKeys) Put(src(key), Content(key), kT1);
    WriteFile(box_.Path("set.kvt"), OnePairSet(src(""), dst("")));
  }
  std::string src(const std::string& key) const { return box_.Path("src/" + key); }
  std::string dst(const std::string& key) const { return box_.Path("dst/" + key); }
  // Where /t:<restore> puts the file `key` of the pair: below the source's path.
  std::string restored(const std::string& key) const {
    std::string source = src(key);
#ifdef _WIN32
    source.erase(std::remove(source.begin(), source.end(), ':'), source.end());
#endif
    return box_.Path("restore") + (source[0] == kSeparator ? "" : std::string(1, kSeparator)) +
           source;
  }
  static void Put(const std::string& path, const std::string& content, long long mtime) {
    WriteFile(path, content);
    SetMtime(path, mtime);
  }
  // The name of the destination's only version folder.
  std::string Stamp() const {
    std::vector<std::string> names = Names(dst(".kelmot-versions"));
    EXPECT_EQ(names.size(), 1u);
    return names.empty() ? "" : names.back();
  }
  KelmotSandbox box_;
};

TEST_F(RestoreE2E, AfterRansomwareThePreviousNightComesBack) {
  ASSERT_EQ(box_.Run({"b", "set.kvt"}).exit_code, 0);  // the first night
  // Every file of the source rewritten with random bytes, as ransomware does.
  std::mt19937 random(42);
  for (const char* key : kKeys) {
    std::string noise(Content(key).size() + 16, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    WriteFile(src(key), noise);
  }
  RunResult night = box_.Run({"b", "set.kvt"});  // the next night replaces the backup
  ASSERT_EQ(night.exit_code, 0) << night.out;
  EXPECT_NE(ReadFile(dst("a.txt")), Content("a.txt"));
  const std::string stamp = Stamp();

  // Into a new folder, as the backup was before that night's run.
  RunResult r = box_.Run({"r", "set.kvt", "/t:" + box_.Path("restore"), "/a:" + stamp});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  for (const char* key : kKeys) {
    EXPECT_EQ(ReadFile(restored(key)), Content(key)) << key;
    EXPECT_EQ(MtimeSeconds(restored(key)), kT1) << key;
  }
  EXPECT_NE(r.out.find("   Copied:5 "), std::string::npos) << r.out;
  // Without a date, the files as the stored list records them: the night's.
  r = box_.Run({"r", "set.kvt", "/t:" + box_.Path("latest")});
  ASSERT_EQ(r.exit_code, 0) << r.out;

  // Into the sources themselves, over the encrypted files (newer, so
  // overwritten as NewerFile=2 says); a second restore has nothing to do.
  r = box_.Run({"r", "set.kvt", "/s", "/a:" + stamp});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  for (const char* key : kKeys) EXPECT_EQ(ReadFile(src(key)), Content(key)) << key;
  r = box_.Run({"r", "set.kvt", "/s", "/a:" + stamp});
  EXPECT_NE(r.out.find("   Copied:0 "), std::string::npos) << r.out;
  // With versions kept, what the restore overwrote is kept as well.
  EXPECT_EQ(Names(src(".kelmot-versions")).size(), 1u);
}

TEST_F(RestoreE2E, SyncDeletionsComeBackFromTheVersions) {
  ASSERT_EQ(box_.Run({"s", "set.kvt"}).exit_code, 0);
  const std::string set_before = ReadFile(box_.Path("set.kvt"));
  std::filesystem::remove_all(FsPath(src("docs")));
  RunResult s = box_.Run({"s", "set.kvt"});
  ASSERT_EQ(s.exit_code, 0) << s.out;
  ASSERT_FALSE(Exists(dst("docs/report.doc")));
  const std::string stamp = Stamp();

  // Only the one folder, back into the source.
  RunResult r = box_.Run({"r", "set.kvt", "/s", "/a:" + stamp, "/p:" + src("docs")});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFile(src("docs/report.doc")), Content("docs/report.doc"));
  EXPECT_EQ(ReadFile(src("docs/old/notes.txt")), Content("docs/old/notes.txt"));
  const std::string list_after = ReadFile(box_.Path("set.kvt"));
  EXPECT_NE(list_after, set_before);
  // Restoring changes no stored list.
  box_.Run({"r", "set.kvt", "/t:" + box_.Path("restore")});
  EXPECT_EQ(ReadFile(box_.Path("set.kvt")), list_after);
  // The deleted files are not in today's list: a restore without a date
  // leaves them out.
  EXPECT_FALSE(Exists(restored("docs/report.doc")));
  EXPECT_EQ(ReadFile(restored("a.txt")), Content("a.txt"));
}

TEST_F(RestoreE2E, OneFileNothingNewerOverwrittenAndRequestsThatCannotBeMet) {
  ASSERT_EQ(box_.Run({"b", "set.kvt"}).exit_code, 0);
  // One file, into the source, where a newer copy is kept with NewerFile=1.
  WriteFile(box_.IniPath(), "[COMMON]\r\nNewerFile=1\r\n");
  Put(src("a.txt"), "edited since", kT1 + 1000);
  std::filesystem::remove(FsPath(src("photos/1.jpg")));
  RunResult r = box_.Run({"r", "set.kvt", "/s", "/p:" + src("photos/1.jpg")});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFile(src("photos/1.jpg")), Content("photos/1.jpg"));
  r = box_.Run({"r", "set.kvt", "/s"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFile(src("a.txt")), "edited since");

  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* says;
  } cases[] = {
      {{"r", "set.kvt"}, 1, "R needs /t:<folder>"},
      {{"r", "set.kvt", "/s", "/t:x"}, 1, "not both"},
      {{"r", "set.kvt", "/s", "/a:yesterday"}, 1, "/a: takes a date"},
      {{"r", "set.kvt", "/s", "/p:" + src("nothing/here")}, 2, "nothing in the backup lies"},
  };
  for (const Case& c : cases) {
    RunResult bad = box_.Run(c.args);
    EXPECT_EQ(bad.exit_code, c.exit_code) << bad.out;
    EXPECT_NE(bad.out.find(c.says), std::string::npos) << bad.out;
  }
}

TEST_F(RestoreE2E, VerifyFindsWhatDiffersFromTheListAndTheSource) {
#ifndef _WIN32
  // A read-only file, whose copy gets its write bit back, and a set-user-ID
  // one, whose copy loses that bit: a copy as the backup made it matches.
  namespace fs = std::filesystem;
  fs::permissions(FsPath(src("a.txt")), fs::perms::owner_read | fs::perms::group_read);
  fs::permissions(FsPath(src("photos/1.jpg")),
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::set_uid);
#endif
  ASSERT_EQ(box_.Run({"b", "set.kvt"}).exit_code, 0);
  RunResult v = box_.Run({"v", "set.kvt", "/r"});
  EXPECT_EQ(v.exit_code, 0) << v.out;
  EXPECT_NE(v.out.find("   Compared:5 "), std::string::npos) << v.out;
#ifndef _WIN32
  // Permission bits changed by hand are a difference.
  fs::permissions(FsPath(dst("photos/1.jpg")), fs::perms::owner_read);
  v = box_.Run({"v", "set.kvt"});
  EXPECT_EQ(v.exit_code, 2) << v.out;
  EXPECT_NE(v.out.find("differs " + dst("photos/1.jpg")), std::string::npos) << v.out;
  fs::permissions(FsPath(dst("photos/1.jpg")), fs::perms::owner_all | fs::perms::group_read);
#endif

  // One byte flipped in a backup file, its size and time kept: only reading
  // finds it.
  std::string bytes = ReadFile(dst("docs/report.doc"));
  bytes[3] ^= 0x20;
  Put(dst("docs/report.doc"), bytes, kT1);
  v = box_.Run({"v", "set.kvt"});
  EXPECT_EQ(v.exit_code, 0) << v.out;
  v = box_.Run({"v", "set.kvt", "/r"});
  EXPECT_EQ(v.exit_code, 2) << v.out;
  EXPECT_NE(v.out.find("content differs " + dst("docs/report.doc")), std::string::npos) << v.out;

  // Changes by hand: a file removed, one added, one rewritten.
  std::filesystem::remove(FsPath(dst("a.txt")));
  Put(dst("extra.txt"), "extra", kT1);
  Put(dst("photos/2.jpg"), "other", kT1 + 100);
  v = box_.Run({"v", "set.kvt"});
  EXPECT_EQ(v.exit_code, 2) << v.out;
  for (const std::string& line : {"missing " + dst("a.txt"), "not in the list " + dst("extra.txt"),
                                  "differs " + dst("photos/2.jpg")}) {
    EXPECT_NE(v.out.find(line), std::string::npos) << line << "\n" << v.out;
  }
  EXPECT_NE(v.out.find("   Differences:3\r\n"), std::string::npos) << v.out;
  EXPECT_EQ(Names(dst("")), (std::vector<std::string>{"docs", "extra.txt", "photos"}))
      << "verify changes nothing";
}

}  // namespace
}  // namespace kelmot::test
