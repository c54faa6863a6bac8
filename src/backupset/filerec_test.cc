#include "backupset/filerec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/key_rule_scope.h"

namespace kelmot {
namespace {

struct LessKey {
  bool operator()(const std::string& a, const std::string& b) const {
    return CompareKeys(a, b) < 0;
  }
};

using Model = std::map<std::string, fileinfo*, LessKey>;

// The list holds exactly the model's keys and records, in the model's order.
void ExpectSameAsModel(filerec& list, const Model& model) {
  ASSERT_EQ(list.Count(), static_cast<int>(model.size()));
  int i = 0;
  for (const auto& [key, r] : model) {
    ASSERT_EQ(list.Key(i), key) << i;
    ASSERT_EQ(list.Record(i), r) << i;
    ++i;
  }
}

TEST(FilerecTest, FoldedRuleCollapsesKeysEqualButForCaseKeepingFirstTextAndNewestRecord) {
  test::KeyRuleScope rule(KeyIdentity::kFoldedCase);
  filerec list;
  fileinfo* a = list.NewRecord({1, 1, 32, 0});
  fileinfo* b = list.NewRecord({2, 2, 32, 0});
  fileinfo* c = list.NewRecord({3, 3, 32, 0});
  list.Add("readme.txt", a);
  list.Add("Readme.TXT", b);
  list.Add("readme.txt", c);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Key(0), "readme.txt");
  EXPECT_EQ(list.Record(0), c);
  EXPECT_EQ(list.Find("README.TXT"), c);
  EXPECT_EQ(a->dos_time(), 1);  // the displaced record stays valid
}

// Every case variant of one name, added in no order, is kept: the sort orders
// a large group of equal folded forms by the keys' bytes.
TEST(FilerecTest, ExactRuleSortsManyCaseVariantsByTheirBytes) {
  test::KeyRuleScope rule(KeyIdentity::kExactBytes);
  for (const std::string& name : {std::string("abcdef"), std::string("report.txt.abc")}) {
    std::vector<std::string> variants;
    for (unsigned mask = 0; mask < 64; ++mask) {
      std::string v = name;
      for (int k = 0; k < 6; ++k) {
        if (mask & (1u << k)) v[static_cast<size_t>(k)] = static_cast<char>(std::toupper(v[k]));
      }
      variants.push_back(v);
    }
    filerec list;
    for (size_t i = 0; i < variants.size(); ++i) {
      list.Add(variants[(i * 37) % variants.size()], list.NewRecord({}));  // scattered
    }
    list.Add("zzz", list.NewRecord({}));
    list.Add("a", list.NewRecord({}));
    std::sort(variants.begin(), variants.end());  // byte order
    ASSERT_EQ(list.Count(), 66);
    for (size_t i = 0; i < variants.size(); ++i)
      EXPECT_EQ(list.Key(static_cast<int>(i + 1)), variants[i]);
  }
}

// The exact rule keeps case twins as two entries side by side, in byte order,
// whether they arrive in order, out of order (sorted in one go) or between
// lookups; a byte-equal key still collapses.
TEST(FilerecTest, ExactRuleKeepsCaseTwinsApart) {
  test::KeyRuleScope rule(KeyIdentity::kExactBytes);
  const std::vector<std::string> sorted = {
      "a",
      "Index.html",
      "index.html",
      "k",
      "\xE2\x84\xAA" /* Kelvin sign, folds to k */,
      "Sub/A.txt",
      "sub/a.txt",
      "Sub/b.txt",
      "\xC3\x84.txt" /* Ä */,
      "\xC3\xA4.txt" /* ä */,
  };
  std::vector<std::vector<std::string>> orders = {sorted, {sorted.rbegin(), sorted.rend()}};
  for (int lookups = 0; lookups < 2; ++lookups) {
    for (const auto& order : orders) {
      filerec list;
      for (const std::string& key : order) {
        list.Add(key, list.NewRecord({static_cast<int32_t>(key.size()), 0, 0, 0}));
        if (lookups) {
          EXPECT_NE(list.Find(key), nullptr) << key;
        }
      }
      fileinfo* again = list.NewRecord({});
      list.Add("index.html", again);
      ASSERT_EQ(list.Count(), static_cast<int>(sorted.size()));
      for (int i = 0; i < list.Count(); ++i) EXPECT_EQ(list.Key(i), sorted[static_cast<size_t>(i)]);
      EXPECT_EQ(list.Find("index.html"), again);
      EXPECT_NE(list.Find("Index.html"), again);
      EXPECT_EQ(list.Find("INDEX.HTML"), nullptr);
      EXPECT_EQ(list.IndexOf("sub/a.txt"), 6);
      EXPECT_TRUE(list.Remove("Sub/A.txt"));
      EXPECT_FALSE(list.Remove("SUB/A.TXT"));
      EXPECT_NE(list.Find("sub/a.txt"), nullptr);
    }
  }
}

TEST(FilerecTest, EmptyListAndIndexOperations) {
  test::KeyRuleScope rule(KeyIdentity::kFoldedCase);
  filerec list;
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.IndexOf("x"), -1);
  EXPECT_EQ(list.Find("x"), nullptr);
  EXPECT_FALSE(list.Remove("x"));
  for (const char* key : {"Docs/b.txt", "Docs/A.txt", "c", "\xC3\x84", "a"}) {
    list.Add(key, list.NewRecord({}));
  }
  ASSERT_EQ(list.Count(), 5);
  std::vector<std::string> keys;
  for (int i = 0; i < list.Count(); ++i) keys.emplace_back(list.Key(i));
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "c", "Docs/A.txt", "Docs/b.txt", "\xC3\x84"}));
  EXPECT_EQ(list.IndexOf("DOCS/B.TXT"), 3);
  EXPECT_EQ(list.IndexOf("\xC3\xA4"), 4);
  list.Delete(0);
  EXPECT_EQ(list.IndexOf("c"), 0);
  EXPECT_EQ(list.Count(), 4);
}

TEST(FilerecTest, FoldedRuleBringsARemovedKeyBackUnderItsNewText) {
  test::KeyRuleScope rule(KeyIdentity::kFoldedCase);
  filerec list;
  list.Add("b", list.NewRecord({}));
  list.Add("Name", list.NewRecord({}));
  EXPECT_TRUE(list.Remove("NAME"));
  EXPECT_FALSE(list.Remove("name"));
  EXPECT_EQ(list.Find("name"), nullptr);
  fileinfo* r = list.NewRecord({});
  list.Add("nAME", r);
  EXPECT_EQ(list.Find("name"), r);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Key(1), "nAME");
}

// Key() hands out one buffer that the next call reuses; every list keeps its
// own copy of what it is given.
// A list whose tables outgrow a large page (key text past several chunks,
// entries and records past their largest blocks), filled out of order:
// every key keeps its text and its record, which never moves.
TEST(FilerecTest, ListsLargerThanALargePageKeepEveryKeyAndRecord) {
  constexpr int kKeys = 300000;
  std::vector<int> order(kKeys);
  for (int i = 0; i < kKeys; ++i) order[i] = static_cast<int>((int64_t{i} * 7919) % kKeys);
  auto key = [](int i) {
    return "folder " + std::to_string(i % 997) + "/a rather long file name number " +
           std::to_string(i) + ".txt";
  };
  filerec list;
  std::vector<fileinfo*> made(kKeys);
  for (int i : order) {
    made[i] = list.NewRecord(fileinfo(i, i, 0));
    list.Add(key(i), made[i]);
  }
  ASSERT_EQ(list.Count(), kKeys);
  for (int i = 0; i < kKeys; i += 7) {
    ASSERT_EQ(list.Find(key(i)), made[i]) << key(i);
    ASSERT_EQ(made[i]->size_low(), i);
  }
  std::string before;
  for (int index = 0; index < kKeys; ++index) {
    const std::string now(list.Key(index));
    ASSERT_LT(CompareKeys(before, now), 0) << before << " / " << now;
    ASSERT_EQ(list.Record(index), list.Find(now));
    before = now;
  }
}

TEST(FilerecTest, ViewKeepsItsOwnCopyOfTheKeys) {
  filerec owner;
  owner.Add("dir/b.txt", owner.NewRecord({}));
  owner.Add("dir/a.txt", owner.NewRecord({}));
  owner.Add("c.txt", owner.NewRecord({}));
  filerec view(filerec::kView);
  for (int i = owner.Count() - 1; i >= 0; --i) view.Add(owner.Key(i), owner.Record(i));
  ASSERT_EQ(view.Count(), 3);
  std::vector<std::string> keys;
  for (int i = 0; i < view.Count(); ++i) keys.emplace_back(view.Key(i));
  EXPECT_EQ(keys, (std::vector<std::string>{"c.txt", "dir/a.txt", "dir/b.txt"}));
  EXPECT_EQ(view.Record(1), owner.Record(1));
}

// Keys are held as a directory and a name; the order is still that of the
// whole keys, where the files of a directory and those of its subdirectories
// interleave, and directories that differ only in case are apart under the
// exact rule and one under the folded rule.
TEST(FilerecTest, DirectoriesAndNamesSortAsWholeKeys) {
  const std::vector<std::string> keys = {"a/b0",
                                         "a/b/c",
                                         "a/b.txt",
                                         "a-b/x",
                                         "a/B/d",
                                         "A/b/C2",
                                         "a/",
                                         "a",
                                         "a b/y",
                                         "a/b/c/d/e",
                                         "x\\y",
                                         "x\\Y",
                                         "\\",
                                         "/",
                                         "a/\xC3\xA9",
                                         "A/\xC3\x89",
                                         "\xC3\x89t\xC3\xA9/z",
                                         "\xC3\xA9t\xC3\xA9/Z",
                                         std::string(200, 'n'),
                                         "a/" + std::string(300, 'm'),
                                         "a/" + std::string(300, 'M')};
  for (KeyIdentity rule : {KeyIdentity::kExactBytes, KeyIdentity::kFoldedCase}) {
    test::KeyRuleScope scope(rule);
    for (bool sorted_first : {false, true}) {
      Model model;
      filerec list;
      std::vector<std::string> order = keys;
      if (sorted_first) {  // in order: appended one by one
        std::sort(order.begin(), order.end(), LessKey());
      }
      for (const std::string& key : order) {
        fileinfo* r = list.NewRecord({});
        list.Add(key, r);
        model.insert_or_assign(model.count(key) ? model.find(key)->first : key, r);
      }
      ExpectSameAsModel(list, model);
      for (const auto& [key, r] : model) EXPECT_EQ(list.Find(key), r) << key;
    }
  }
}

// Many keys with non-ASCII names deep below long non-ASCII directories: names
// that share long prefixes, short and long (past 64 folded bytes), in both
// cases, files beside subdirectories of similar names, and keys stored whole.
TEST(FilerecTest, LongNonAsciiKeysSortAsWholeKeys) {
  const std::vector<std::string> dirs = {
      "\xC3\x9C"
      "berweisungen 05/\xCE\xB5\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1 02/",
      "\xC3\xBC"
      "berweisungen 05/\xCE\x95\xCE\x9B\xCE\x9B\xCE\x86\xCE\x94\xCE\x91 02/",
      "\xC3\x9C"
      "berweisungen 05/\xCE\xB5\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1 02/x/",
      "\xC3\x9C"
      "berweisungen 05/",
      "\xD0\x94\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82\xD1\x8B 04/"};
  std::vector<std::string> names;
  const std::string greek =
      "\xCF\x83\xCE\xB7\xCE\xBC\xCE\xB5\xCE\xB9\xCF\x8E\xCF\x83\xCE\xB5\xCE\xB9\xCF\x82";
  for (int i = 0; i < 40; ++i) {
    std::string n = std::to_string(i);
    names.push_back(greek + "_" + n + ".csv");
    names.push_back("\xCE\xA3\xCE\x97\xCE\x9C" + n + ".txt");  // capital sigma, eta, mu
    names.push_back(greek + greek + greek + greek + n);        // past 64 bytes
    names.push_back(greek + greek + greek + greek + "\xCE\x91" + n);
    names.push_back("plain-" + n);
  }
  names.push_back(
      "\xCE\xB5\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1 02.txt");  // beside its namesake folder
  names.push_back("x");
  for (KeyIdentity rule : {KeyIdentity::kExactBytes, KeyIdentity::kFoldedCase}) {
    test::KeyRuleScope scope(rule);
    Model model;
    filerec list;
    std::vector<std::string> keys;
    for (const std::string& dir : dirs) {
      for (const std::string& name : names) keys.push_back(dir + name);
    }
    keys.push_back(
        "\xC3\x9C"
        "berweisungen 05/alone/" +
        greek);  // a directory with one file
    for (size_t i = 0; i < keys.size(); ++i) {
      const std::string& key = keys[(i * 7919) % keys.size()];  // scattered
      fileinfo* r = list.NewRecord({});
      list.Add(key, r);
      model.insert_or_assign(model.count(key) ? model.find(key)->first : key, r);
    }
    ExpectSameAsModel(list, model);
  }
}

// Many keys added in no order, sorted in one go: keys that end at or run past
// a multiple of eight bytes, embedded NULs, long shared prefixes, non-ASCII
// letters in both cases, bytes that are not UTF-8, and equal keys.
// The model follows CompareKeys, so these run under both rules.
class FilerecRuleTest : public ::testing::TestWithParam<KeyIdentity> {
 protected:
  test::KeyRuleScope rule_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(BothRules, FilerecRuleTest,
                         ::testing::Values(KeyIdentity::kExactBytes, KeyIdentity::kFoldedCase));

TEST_P(FilerecRuleTest, UnsortedAdditionsComeOutInKeyOrder) {
  std::vector<std::string> keys;
  for (int i = 0; i < 3000; ++i) {
    std::string n = std::to_string(i / 10 % 150);  // every case twice for each n
    std::string eight = (n + "qqqqqqqq").substr(0, 8);
    switch (i % 10) {
      case 0:
        keys.push_back(eight);
        break;
      case 1:
        keys.push_back(eight + "r");
        break;
      case 2:
        keys.push_back(eight.substr(0, 7));
        break;
      case 3:
        keys.push_back(eight.substr(0, 7) + std::string(1, '\0'));
        break;
      case 4:
        keys.push_back("Documents/Photos 2019/Report " + n + ".TXT");
        break;
      case 5:
        keys.push_back("documents/photos 2019/report " + n + ".txt");
        break;
      case 6:
        keys.push_back("\xD0\x94\xD0\xBE\xD0\xBA/\xD0\xA4" + n);
        break;
      case 7:
        keys.push_back("\xD0\xB4\xD0\x9E\xD0\x9A/\xD1\x84" + n);
        break;
      case 8:
        keys.push_back("\xE2\x84\xAA\xC3" + n);
        break;
      default:
        keys.push_back("k\xC3\x84" + n);
        break;
    }
  }
  uint32_t seed = 3;
  for (size_t i = keys.size() - 1; i > 0; --i) {  // shuffle
    seed = seed * 1103515245u + 12345u;
    std::swap(keys[i], keys[(seed >> 8) % (i + 1)]);
  }
  filerec list;
  Model model;
  for (const std::string& key : keys) {
    fileinfo* r = list.NewRecord({});
    list.Add(key, r);
    model.insert_or_assign(model.count(key) ? model.find(key)->first : key, r);
  }
  ExpectSameAsModel(list, model);
}

// Random mixes of every operation against a plain map: bursts of unsorted
// additions, sorted runs, lookups between additions (the side run), removals
// of old and of just-added keys, and index operations now and then.
// A scan's list borrowing names from the stored list it is compared with
// holds exactly what plain additions give, in every case of how the two
// lists split a key into folder and name (a file alone in its folder is kept
// whole; a key added twice keeps its first text), and keeps the borrowed text
// after the lender is gone.
TEST_P(FilerecRuleTest, ABorrowingListHoldsWhatAddsGiveAndOutlivesItsLender) {
  std::vector<std::string> stored_keys;
  for (int i = 0; i < 400; ++i) {
    std::string n = std::to_string(i);
    stored_keys.push_back("d" + std::to_string(i % 13) + "/f" + n);
    stored_keys.push_back("d" + std::to_string(i % 13) + "/Sub/g" + n);
  }
  for (const char* k : {"top", "Top2", "alone/one", "\xD0\x94/\xD1\x84", "x/\xC3", "y/"}) {
    stored_keys.push_back(k);
  }
  auto lender = std::make_unique<filerec>();
  for (size_t i = stored_keys.size(); i-- > 0;) {
    lender->Add(stored_keys[i], lender->NewRecord({}));
  }
  const int stored_count = lender->Count();

  // The scan's keys: most stored ones, in another order, and new ones, some
  // of them in folders the stored list holds whole or not at all.
  std::vector<std::string> scanned;
  for (size_t i = 0; i < stored_keys.size(); i += 1 + i % 3) scanned.push_back(stored_keys[i]);
  for (const char* k : {"alone/two", "alone/one", "new/a", "new/b", "d1/f1", "top"}) {
    scanned.push_back(k);
  }
  std::reverse(scanned.begin() + 100, scanned.begin() + 300);

  filerec plain;
  filerec borrowing;
  borrowing.BorrowNamesFrom(*lender);
  int lent = 0;
  for (const std::string& key : scanned) {
    plain.Add(key, plain.NewRecord({}));
    fileinfo* r = borrowing.NewRecord({});
    int at = lender->LowerBound(key, 0);
    if (at < stored_count && lender->KeyIs(at, key)) {
      borrowing.AddLentKey(key, r, at);
      ++lent;
    } else {
      borrowing.Add(key, r);
    }
  }
  EXPECT_GT(lent, 250);
  // A list that borrows lends nothing: a list borrowing from it copies.
  filerec second;
  second.BorrowNamesFrom(borrowing);
  ASSERT_EQ(borrowing.Key(0), plain.Key(0));
  second.AddLentKey(plain.Key(0), second.NewRecord({}), 0);
  lender.reset();
  ASSERT_EQ(second.Key(0), plain.Key(0));
  // Keys added later sort among the borrowed ones, by borrowed folders too.
  for (const char* k : {"d2/f0", "d2/Sub/a", "d20/x", "alone/zero", "d7/f100x"}) {
    plain.Add(k, plain.NewRecord({}));
    borrowing.Add(k, borrowing.NewRecord({}));
  }
  ASSERT_EQ(borrowing.Count(), plain.Count());
  for (int i = 0; i < plain.Count(); ++i) {
    ASSERT_EQ(borrowing.Key(i), plain.Key(i)) << i;
    auto [dir, name] = borrowing.KeyParts(i);
    ASSERT_EQ(std::string(dir) + std::string(name), plain.Key(i)) << i;
    ASSERT_EQ(borrowing.IndexOf(plain.Key(i)), i);
  }
}

// The lookups a scan makes in a stored list: where a folder's own files
// begin, where they end (a subfolder's files, a neighbour whose name begins
// alike, or a file kept whole), and where a key would stand.
TEST_P(FilerecRuleTest, LowerBoundAndDirectoryRunEndFindAFoldersFiles) {
  filerec list;
  for (const char* k : {"b", "a/e", "a/c/d", "a b/x", "a/b", "c/only", "c/d/e", "c/d/f", "0"}) {
    list.Add(k, list.NewRecord({}));
  }
  // In order: 0, a b/x, a/b, a/c/d, a/e, b, c/d/e, c/d/f, c/only.
  ASSERT_EQ(list.Count(), 9);
  struct Case {
    std::string dir;
    int from, end;  // LowerBound(dir), DirectoryRunEnd from there
  };
  for (const Case& c : std::vector<Case>{{"", 0, 1},
                                         {"a/", 2, 3},
                                         {"a b/", 1, 2},
                                         {"a/c/", 3, 4},
                                         {"c/", 6, 6},
                                         {"c/d/", 6, 8},
                                         {"z/", 9, 9}}) {
    int from = list.LowerBound(c.dir, 0);
    EXPECT_EQ(from, c.from) << c.dir;
    EXPECT_EQ(list.DirectoryRunEnd(from, c.dir), c.end) << c.dir;
  }
  EXPECT_EQ(list.DirectoryRunEnd(5, ""), 6);   // "b" after the folders
  EXPECT_EQ(list.LowerBound("a/e", 2, 3), 3);  // not in the run: its end
  EXPECT_EQ(list.LowerBound("a/e", 3), 4);
  EXPECT_EQ(list.LowerBound("c/only", 0), 8);
  EXPECT_EQ(list.LowerBound("c/p", 0), 9);
}

TEST_P(FilerecRuleTest, AgreesWithAPlainSortedMap) {
  for (filerec::Kind kind : {filerec::kOwning, filerec::kView}) {
    uint32_t seed = 7;
    auto next = [&seed](uint32_t n) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 8) % n;
    };
    std::vector<std::string> pool;
    for (int i = 0; i < 12000; ++i) {
      std::string k = "dir" + std::to_string(i % 37) + "/File" + std::to_string(i);
      pool.push_back(k);
      for (char& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      pool.push_back(k);  // the same name in another case
      std::string n = std::to_string(i);
      if (i % 7 == 0) {  // Cyrillic in both cases
        pool.push_back("\xD0\x94/\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB" + n);
        pool.push_back("\xD0\xB4/\xD0\xA4\xD0\x90\xD0\x99\xD0\x9B" + n);
      }
      if (i % 11 == 0) {  // the Kelvin sign folds to an ASCII letter
        pool.push_back(
            "dir/\xE2\x84\xAA"
            "ey" +
            n);
        pool.push_back("dir/key" + n);
        pool.push_back("dir/k\xC3" + n);  // not UTF-8
      }
    }
    for (int i = 0; i < 300; ++i) {  // files beside subdirectories of similar names
      std::string n = std::to_string(i % 17);
      pool.push_back("p/" + n + "/x" + std::to_string(i));
      pool.push_back("p/" + n + ".txt");
      pool.push_back("P/" + n + "/X" + std::to_string(i));
      pool.push_back("p/" + n + "-" + std::to_string(i) + "/y");
    }
    for (const char* k :
         {"", "\xC3\x84", "\xC3\xA4", "\xC3", "\xE2\x84\xAA", "k", "K", "p/", "p"}) {
      pool.push_back(k);
    }
    filerec list(kind);
    std::deque<fileinfo> records;  // a view's records live elsewhere
    auto record = [&] {
      if (kind == filerec::kOwning) return list.NewRecord({});
      records.push_back({});
      return &records.back();
    };
    Model model;
    int ascending = 0;
    std::deque<std::string> texts;  // a view's key texts live elsewhere too
    auto add = [&](const std::string& key) {
      fileinfo* r = record();
      list.Add(kind == filerec::kOwning ? key : texts.emplace_back(key), r);
      auto [it, added] = model.emplace(key, r);
      if (!added) it->second = r;
    };
    for (int round = 0; round < 40; ++round) {
      int mode = static_cast<int>(next(5));
      int ops = static_cast<int>(next(3000)) + 1;
      for (int op = 0; op < ops; ++op) {
        const std::string& key = pool[next(static_cast<uint32_t>(pool.size()))];
        switch (mode) {
          case 0:  // a burst of additions
            add(key);
            break;
          case 1: {  // additions and lookups alternating
            add(key);
            const std::string& probe = pool[next(static_cast<uint32_t>(pool.size()))];
            auto it = model.find(probe);
            ASSERT_EQ(list.Find(probe), it == model.end() ? nullptr : it->second) << probe;
            break;
          }
          case 2: {  // removals, some of keys just added
            if (next(2) == 0) add(key);
            bool present = model.erase(key) > 0;
            ASSERT_EQ(list.Remove(key), present) << key;
            break;
          }
          case 3: {  // a run in order, after every key so far
            char k[32];
            std::snprintf(k, sizeof k, "zz/%08d", ++ascending);
            add(k);
            if (next(4) == 0) pool.push_back(k);
            break;
          }
          default: {  // lookups only
            auto it = model.find(key);
            ASSERT_EQ(list.Find(key), it == model.end() ? nullptr : it->second) << key;
          }
        }
      }
      if (round % 4 == 3) {
        ExpectSameAsModel(list, model);
        if (HasFatalFailure()) return;
        if (!model.empty()) {
          auto it = model.begin();
          std::advance(it, static_cast<long>(next(static_cast<uint32_t>(model.size()))));
          int at = list.IndexOf(it->first);
          ASSERT_EQ(at, static_cast<int>(std::distance(model.begin(), it)));
          list.Delete(at);
          model.erase(it);
        }
      }
    }
  }
}

}  // namespace
}  // namespace kelmot
