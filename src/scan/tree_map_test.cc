#include "scan/tree_map.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backupset/backupset.h"
#include "platform/path_rules.h"
#include "run/run_state.h"
#include "support/key_rule_scope.h"

namespace kelmot {
namespace {

#ifndef _WIN32

// Paths below a folder that does not exist: taken as written.
constexpr const char* kBase = "/kelmot-tree-map-test";

struct PairSpec {
  PairSpec(std::string s, std::string d, std::string a = "", bool one = false)
      : source(std::move(s)), destination(std::move(d)), adestination(std::move(a)), single(one) {}
  std::string source, destination, adestination;
  bool single;
};

void MakeSet(const std::vector<PairSpec>& specs, backupset* set) {
  set->Clear();
  for (const PairSpec& s : specs) {
    auto pair = std::make_unique<tslot1>();
    pair->source = kBase + s.source;
    pair->destination = kBase + s.destination;
    if (!s.adestination.empty()) pair->adestination = kBase + s.adestination;
    pair->single = s.single ? 1 : 0;
    set->Append("", std::move(pair));
  }
}

class TreeMapTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetRunState(); }
  void TearDown() override { ResetRunState(); }
  backupset set_;
};

TEST_F(TreeMapTest, CyclesAreFoundAndChainsAllowed) {
  struct Case {
    const char* name;
    std::vector<PairSpec> pairs;
    const char* refusal;  // a part of the refusal, or "" for none
  };
  const std::vector<Case> cases = {
      {"chain", {{"/a/", "/b/"}, {"/b/", "/c/"}}, ""},
      {"swap", {{"/a/", "/b/"}, {"/b/", "/a/"}}, "Pairs N1 ("},
      {"ring through the other destination", {{"/a/", "/b/", "/c/"}, {"/c/", "/a/"}}, " and N2 ("},
      {"destination holds the other's source", {{"/a/", "/b/"}, {"/b/in/", "/a/"}}, "N2"},
      {"destination nested in the other's source", {{"/a/", "/b/x/"}, {"/b/", "/a/"}}, ""},
      {"into itself", {{"/a/", "/a/"}}, "Pair N1 ("},
      {"destination holds its source", {{"/a/in/", "/a/"}}, "writes into its own source"},
      {"destination inside its source", {{"/a/", "/a/bk/"}}, ""},
      {"one file onto itself", {{"/x/f.txt", "/x/", "", true}}, "Pair N1"},
      {"one file each way", {{"/x/f.txt", "/y/", "", true}, {"/y/f.txt", "/x/", "", true}}, "N2"},
      {"one file into a tree's root and back",
       {{"/x/f.txt", "/y/", "", true}, {"/y/", "/x/"}},
       "N2"},
      {"one file into a folder nested in a tree",
       {{"/x/f.txt", "/y/in/", "", true}, {"/y/", "/x/"}},
       ""},
      {"folders whose names begin alike", {{"/a/", "/bc/"}, {"/b/", "/a/"}}, ""},
      {"one file beside another",
       {{"/x/f.txt", "/y/", "", true}, {"/y/g.txt", "/x/", "", true}},
       ""},
  };
  for (const Case& c : cases) {
    MakeSet(c.pairs, &set_);
    std::string text = TreeMap(&set_).CycleText();
    if (*c.refusal == '\0') {
      EXPECT_EQ(text, "") << c.name;
    } else {
      EXPECT_NE(text.find(c.refusal), std::string::npos) << c.name << ": " << text;
    }
  }
}

// A set of many pairs is searched, not compared pair by pair: a cycle between
// pairs far apart and the nested destinations are still found, and neighbours
// whose names begin alike are not taken for nested.
TEST_F(TreeMapTest, ManyPairsAreMappedAsFewAre) {
  std::vector<PairSpec> pairs;
  for (int i = 0; i < 2000; ++i) {
    std::string n = std::to_string(i);
    pairs.emplace_back("/src/" + n + "/", "/dst/" + n + "/");
  }
  pairs.emplace_back("/dst/", "/all/");
  MakeSet(pairs, &set_);
  {
    TreeMap trees(&set_);
    EXPECT_EQ(trees.CycleText(), "");
    std::shared_ptr<const ScanFilter> all = trees.SourceFilter(2000);
    using V = ScanFilter::Verdict;
    EXPECT_EQ(all->Check(all->At(""), "1999", true), V::kReserved);
    EXPECT_EQ(all->Check(all->At(""), "0", true), V::kReserved);
    std::shared_ptr<const ScanFilter> one = trees.DestinationFilter(1);
    EXPECT_TRUE(one == nullptr || one->Check(one->At(""), "0", true) == V::kTaken);
  }
  // Writing into the folder that holds every source feeds each pair, and
  // one of them writes back into this pair's source.
  pairs.emplace_back("/dst/1500/", "/src/");
  MakeSet(pairs, &set_);
  std::string text = TreeMap(&set_).CycleText();
  EXPECT_NE(text.find("N1501 ("), std::string::npos) << text;
  EXPECT_NE(text.find("N2002 ("), std::string::npos) << text;
  EXPECT_EQ(text.find("N2001 ("), std::string::npos) << text;
}

TEST_F(TreeMapTest, NamesDifferingInCaseMeetOnlyUnderTheFoldedRule) {
  MakeSet({{"/A/", "/b/"}, {"/B/", "/a/"}}, &set_);
  {
    test::KeyRuleScope rule(KeyIdentity::kExactBytes);
    EXPECT_EQ(TreeMap(&set_).CycleText(), "");
  }
  test::KeyRuleScope rule(KeyIdentity::kFoldedCase);
  EXPECT_NE(TreeMap(&set_).CycleText(), "");
}

TEST_F(TreeMapTest, FiltersReserveNestedDestinationsAndOwnFiles) {
  SetFileName = std::string(kBase) + "/home/set.kvt";
  LogFileName = std::string(kBase) + "/home/.local/state/kelmot/vordan.log";
  IniFileName = std::string(kBase) + "/elsewhere/kelmot.ini";
  ExcludePatterns = {"*.tmp"};
  MakeSet({{"/home/", "/home/Backups/home/"}, {"/etc/", "/home/Backups/etc/"}}, &set_);
  TreeMap trees(&set_);
  ASSERT_EQ(trees.CycleText(), "");
  std::shared_ptr<const ScanFilter> source = trees.SourceFilter(0);
  using V = ScanFilter::Verdict;
  auto check = [](const ScanFilter& f, const char* folder, const char* name, bool is_folder) {
    return f.Check(f.At(folder), name, is_folder);
  };
  EXPECT_EQ(check(*source, "Backups", "home", true), V::kReserved);
  EXPECT_EQ(check(*source, "Backups", "etc", true), V::kReserved);
  EXPECT_EQ(check(*source, "Backups", "other", true), V::kTaken);
  EXPECT_EQ(check(*source, "", "set.kvt", false), V::kReserved);
  EXPECT_EQ(check(*source, ".local/state/kelmot", "vordan.log", false), V::kReserved);
  EXPECT_EQ(check(*source, ".local/state/kelmot", "vordan.log.1", false), V::kReserved);
  EXPECT_EQ(check(*source, "", ".kelmot-versions", true), V::kReserved);
  EXPECT_EQ(check(*source, "a", ".kelmot-versions", true), V::kTaken);
  EXPECT_EQ(check(*source, "a", "x.tmp", false), V::kExcluded);
  // The first pair's destination holds no other pair's destination; the
  // second's is not scanned with anything of the first.
  EXPECT_EQ(check(*trees.DestinationFilter(0), "", "etc", true), V::kTaken);
  EXPECT_EQ(check(*trees.SourceFilter(1), "", "set.kvt", false), V::kTaken);
  // A stored key below a reserved folder stays out of the comparison.
  EXPECT_EQ(source->CheckStoredKey("Backups/home/a.txt"), V::kReserved);
  EXPECT_EQ(source->CheckStoredKey("docs/a.tmp"), V::kExcluded);
}

// Trees with nothing to reserve share one filter, which still leaves out the
// versions folder and what the patterns name; a tree with a reservation has
// its own, and the shared one does not gain it.
TEST_F(TreeMapTest, TreesWithNothingReservedShareOneFilter) {
  ExcludePatterns = {"*.tmp"};
  MakeSet({{"/a/", "/b/"}, {"/c/", "/d/"}, {"/g/", "/g2/"}, {"/h/", "/g/bk/"}}, &set_);
  TreeMap trees(&set_);
  ASSERT_EQ(trees.CycleText(), "");
  using V = ScanFilter::Verdict;
  std::shared_ptr<const ScanFilter> plain = trees.SourceFilter(0);
  EXPECT_EQ(trees.SourceFilter(1), plain);
  EXPECT_EQ(trees.DestinationFilter(0), plain);
  EXPECT_EQ(plain->Check(plain->At(""), ".kelmot-versions", true), V::kReserved);
  EXPECT_EQ(plain->Check(plain->At("x"), "y.tmp", false), V::kExcluded);
  EXPECT_TRUE(plain->notes().empty());
  std::shared_ptr<const ScanFilter> own = trees.SourceFilter(2);
  EXPECT_NE(own, plain);
  EXPECT_EQ(own->Check(own->At(""), "bk", true), V::kReserved);
  EXPECT_EQ(plain->Check(plain->At(""), "bk", true), V::kTaken);
  EXPECT_EQ(own->Check(own->At("x"), "y.tmp", false), V::kExcluded);
}

#endif  // _WIN32

}  // namespace
}  // namespace kelmot
