// The shared code under the Windows path rules, on any machine: a set file's
// keys, the scan's keys and what the deletion run and the copier may touch.
// The files are in memory; only the rules are Windows'.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "apply/copier.h"
#include "apply/delete_run.h"
#include "backupset/backupset.h"
#include "backupset/filerec.h"
#include "backupset/set_file.h"
#include "console/console.h"
#include "fuzz/memory_files.h"
#include "platform/path_rules.h"
#include "run/run_state.h"
#include "scan/search.h"
#include "support/fault_platform.h"
#include "support/path_rule_scope.h"

namespace kelmot {
namespace {

// A set file and a directory tree in memory. Directories are named by their
// path with the final separator; each holds its entries.
class MemoryTree : public fuzz::MemoryFiles {
 public:
  struct Entry {
    std::string name;
    bool directory;
  };
  // A lookup needs the exact key, so "D:\\backup\\" is found and "D:\\backup" is not.
  std::map<std::string, std::vector<Entry>> tree;

  bool DirectoryExists(const std::string& path) override { return tree.count(path) != 0; }
  // Reports one level only, in the order the entries were stored, and leaves going deeper to the
  // caller. A directory that is not a key of `tree` gives the kNotFound code, while one with no
  // entries gives 0 and no calls.
  int ListDirectory(const std::string& path, DirVisitor* visitor) override {
    auto it = tree.find(path);
    if (it == tree.end()) return Code(ErrorKind::kNotFound);
    for (const Entry& e : it->second) {
      FileData data{0x5A210000, 4, e.directory ? kAttrDirectory : kAttrArchive};
      visitor->OnEntry(e.name, e.directory ? EntryKind::kDirectory : EntryKind::kFile, data);
    }
    return 0;
  }
};

// The run state, the console capture and TheSet are global, so they are reset around each test to
// keep one test's results out of the next.
class WindowsRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRunState();
    LogLevel = 0;
    ShowProgress = false;
    // The capture keeps a pointer to `console_`, so TearDown detaches it before the fixture's
    // members are destroyed.
    SetConsoleCaptureForTest(&console_);
    SetFileName = "set.kvt";
  }
  void TearDown() override {
    SetConsoleCaptureForTest(nullptr);
    TheSet.Clear();
    ResetRunState();
  }

  test::PathRuleScope rules_{PathStyle::kWindows};
  MemoryTree platform_;
  // Declared after `platform_`, so it is destroyed first and does not outlive the object it points
  // to.
  test::ScopedPlatform use_{&platform_};
  std::string console_;
};

// Of the five file lines only the last stays below the root. "sub\\..\\..\\x.txt" goes down one
// level and up two, ending above it, and "nul.txt" names a Windows device in spite of its
// extension.
TEST_F(WindowsRulesTest, SetFileKeysThatLeaveTheRootAreRefused) {
  platform_.files["set.kvt"] =
      "[List1]\r\n"
      "*source=C:\\data\r\n"
      "*destination=D:\\backup\r\n"
      "..\\outside.txt | 1512177664 | 4 | 32\r\n"
      "C:\\Windows\\win.ini | 1512177664 | 4 | 32\r\n"
      "sub\\..\\..\\x.txt | 1512177664 | 4 | 32\r\n"
      "nul.txt | 1512177664 | 4 | 32\r\n"
      "sub\\b.txt | 1512177664 | 4 | 32\r\n";
  LoadSet();
  ASSERT_EQ(TheSet.Count(), 1);
  tslot1& pair = TheSet.Pair(0);
  EXPECT_EQ(pair.source, "C:\\data\\");
  EXPECT_EQ(pair.destination, "D:\\backup\\");
  ASSERT_TRUE(pair.dstfiles);
  ASSERT_EQ(pair.dstfiles->Count(), 1);
  EXPECT_EQ(pair.dstfiles->Key(0), "sub\\b.txt");
  // Only the opening quote is put in front, so a beginning of the key is enough: "C:\\Windows"
  // matches the message for "C:\\Windows\\win.ini".
  for (const char* refused : {"..\\outside.txt", "C:\\Windows", "sub\\..\\..", "nul.txt"}) {
    EXPECT_NE(console_.find(std::string("\"") + refused), std::string::npos) << refused;
  }
}

TEST_F(WindowsRulesTest, TheScanMakesTheKeysASetFileHolds) {
  platform_.tree["D:\\backup\\"] = {{"a.txt", false}, {"sub", true}};
  // The key found here is joined to its directory below the root, giving "sub\\b.txt"; "sub"
  // itself gets no key, hence a count of 2.
  platform_.tree["D:\\backup\\sub\\"] = {{"b.txt", false}};
  Search("D:\\backup", false);
  ASSERT_TRUE(CurrentList);
  ASSERT_EQ(CurrentList->Count(), 2);
  EXPECT_EQ(CurrentList->Key(0), "a.txt");
  EXPECT_EQ(CurrentList->Key(1), "sub\\b.txt");
  EXPECT_FALSE(LastScanIncomplete()) << LastScanProblemPath();
}

// The keys go straight into the lists without LoadSet, so the deletion run and the copier must
// refuse them themselves.
TEST_F(WindowsRulesTest, UnsafeKeysAreNeitherDeletedNorCopied) {
  test::FaultPlatform recorder(&platform_);
  test::ScopedPlatform use(&recorder);
  TheSet.Clear();
  int n = TheSet.Append("pair", std::make_unique<tslot1>());
  tslot1& pair = TheSet.Pair(n);
  pair.source = "C:\\data\\";
  pair.destination = "D:\\backup\\";
  pair.dstfiles = std::make_unique<filerec>();
  pair.dellist = std::make_unique<filerec>(filerec::kView);
  pair.copylist = std::make_unique<filerec>(filerec::kView);
  const std::string keys[] = {"..\\outside.txt", "a\\..\\..\\b.txt", "\\\\server\\share\\x",
                              "C:x.txt", "CON"};
  for (const std::string& key : keys) {
    fileinfo* record = pair.dstfiles->NewRecord({1, 4, kAttrArchive, actNewOnSource});
    pair.dstfiles->Add(key, record);
  }
  // Both lists get the same record pointers that `dstfiles` holds, not copies.
  for (int i = 0; i < pair.dstfiles->Count(); ++i) {
    pair.dellist->Add(pair.dstfiles->Key(i), pair.dstfiles->Record(i));
    pair.copylist->Add(pair.dstfiles->Key(i), pair.dstfiles->Record(i));
  }

  DeleteRun();
  CopyPair(n, pair.destination);
  EXPECT_TRUE(recorder.deletes().empty());
  EXPECT_TRUE(recorder.copies().empty());
  EXPECT_EQ(pair.dstfiles->Count(), 5);  // kept: nothing was done to them
  // One error per key in each counter, so a key passed over silently would fail the test too.
  EXPECT_EQ(DeleteErrorCount, 5);
  EXPECT_EQ(ErrorCount, 5);
}

}  // namespace
}  // namespace kelmot
