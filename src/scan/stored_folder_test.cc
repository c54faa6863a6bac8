#include "scan/stored_folder.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "backupset/filerec.h"
#include "support/key_rule_scope.h"

namespace kelmot {
namespace {

class StoredFolderTest : public ::testing::TestWithParam<KeyIdentity> {
 protected:
  test::KeyRuleScope rule_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(BothRules, StoredFolderTest,
                         ::testing::Values(KeyIdentity::kExactBytes, KeyIdentity::kFoldedCase));

// Splits a key after its last separator.
std::pair<std::string, std::string> Split(const std::string& key) {
  size_t at = key.rfind('/');
  if (at == std::string::npos) return {"", key};
  return {key.substr(0, at + 1), key.substr(at + 1)};
}

// Looks up every name of every folder of `keys` (and names no folder holds)
// the way a scan does, folder after folder in key order; returns the names
// found in each folder.
std::map<std::string, std::set<std::string>> FindAll(filerec& list,
                                                     const std::vector<std::string>& keys,
                                                     int64_t budget, size_t max_names = 1000) {
  const int count = list.Count();
  std::map<std::string, std::vector<std::string>> by_folder;
  for (const std::string& k : keys) {
    auto [folder, name] = Split(k);
    by_folder[folder].push_back(name);
  }
  std::map<std::string, std::set<std::string>> found;
  StoredFolder stored(&list, count, budget, max_names);
  for (auto& [folder, names] : by_folder) {
    const int first = list.LowerBound(folder, 0);
    stored.Start(folder, first, list.DirectoryRunEnd(first, folder));
    names.push_back("not stored");
    for (const std::string& name : names) {
      const int at = stored.Find(name);
      if (at < 0) continue;
      // An index found holds exactly this folder's file.
      EXPECT_TRUE(list.KeyIs(at, folder + name)) << folder << name << " found at " << at;
      found[folder].insert(name);
    }
  }
  return found;
}

TEST_P(StoredFolderTest, FindsAFoldersFilesBeforeAndAfterItsSubfolders) {
  // Files sort before, between and after subfolders ("a/b/", "a/d/"), and a
  // neighbour folder ("a b/") and a file named like a folder ("a.txt") lie
  // beside the tree of "a/".
  std::vector<std::string> keys = {"a/a1",  "a/b/x", "a/b/y/z", "a/c1", "a/c2", "a/d/x",
                                   "a/e1",  "a b/x", "a.txt",   "b",    "0",    "a/zz",
                                   "c/d/e", "c/f",   "a/b/b1",  "a/Ü",  "a/ü2"};
  filerec list;
  for (const std::string& k : keys) list.Add(k, list.NewRecord({}));
  ASSERT_EQ(list.Count(), static_cast<int>(keys.size()));

  std::map<std::string, std::set<std::string>> want;
  for (const std::string& k : keys) {
    auto [folder, name] = Split(k);
    want[folder].insert(name);
  }
  EXPECT_EQ(FindAll(list, keys, 1000), want);

  // With nothing to read past the first runs, only those are found: in
  // "a/", "a1" (before "a/b/"); the root's "0", "a b"... come before "a/".
  std::map<std::string, std::set<std::string>> found = FindAll(list, keys, 0);
  EXPECT_EQ(found["a/"], (std::set<std::string>{"a1"}));
  EXPECT_EQ(found["a/b/"], (std::set<std::string>{"b1", "x"}));
  EXPECT_EQ(found["c/"], std::set<std::string>{});

  // A folder with more files in its first run than a table may hold is left
  // to the caller; one read past its run is searched among the first found.
  found = FindAll(list, keys, 1000, 1);
  EXPECT_EQ(found["a/"], (std::set<std::string>{"a1"}));
  EXPECT_EQ(found["a/b/"], std::set<std::string>{});
  EXPECT_EQ(found["c/"], (std::set<std::string>{"f"}));
}

TEST_P(StoredFolderTest, NeverFindsAFileOfAnotherCaseOrFolder) {
  // Folders that differ only in case share one stretch of the list; a name
  // found must still be exactly the folder's own.
  std::vector<std::string> keys;
  for (int i = 0; i < 40; ++i) {
    std::string n = std::to_string(i);
    keys.push_back("Dir/f" + n);
    keys.push_back("dir/F" + n);
    keys.push_back("dir/sub" + std::to_string(i % 3) + "/f" + n);
    keys.push_back("DIR/f" + n + ".x");
    keys.push_back("dir/f" + n);
  }
  // Under the folded rule some of these are one key (the first text kept).
  filerec list;
  for (const std::string& k : keys) list.Add(k, list.NewRecord({}));
  // FindAll checks that every index found holds exactly the name looked for.
  std::map<std::string, std::set<std::string>> found = FindAll(list, keys, 1 << 20);
  EXPECT_FALSE(found["dir/sub1/"].empty());
}

}  // namespace
}  // namespace kelmot
