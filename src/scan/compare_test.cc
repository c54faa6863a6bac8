/*
 * Builds small source and destination lists by hand, runs Compare and BCompare on them, and checks
 * which records land in copylist and dellist, with which action, count and console text. The
 * inputs travel through the run-wide globals: a test sets the policies and scripted keys, appends
 * a pair to TheSet, and reads the results back from that pair. Compare has to run before BCompare,
 * because it replaces the copylist to which BCompare adds. The fixture resets the globals around
 * each test, and the table-driven tests clear what one row could leave to the next.
 */
#include "scan/compare.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "run/run_state.h"
#include "support/key_rule_scope.h"

namespace kelmot {
namespace {

// One list entry as a row of a table; time, size and attr stand in the order in which AddPair
// hands them to the record.
struct File {
  const char* key;
  int32_t time;
  int32_t size;
  uint32_t attr;
};

class CompareFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings and counters are process globals, so values from a test that ran earlier in the
    // same process would otherwise decide this one.
    ResetRunState();
    SetConsoleCaptureForTest(&out_);
  }
  void TearDown() override {
    // The capture points at out_, a member of the fixture, so it has to be detached before the
    // fixture is destroyed.
    SetConsoleCaptureForTest(nullptr);
    // A test may leave keys unread, for instance when it shows that no question was asked; they
    // must not answer a question of the next test.
    ClearScriptedKeysForTest();
    ResetRunState();
  }

  // A pair whose srcfiles and dstfiles hold the given files; returns its index.
  static int AddPair(std::initializer_list<File> src, std::initializer_list<File> dst) {
    // Both lists are made even when no files are given, so an empty side here is an empty list,
    // not a missing one. Callers may pass files in any order.
    auto pair = std::make_unique<tslot1>();
    pair->source = "/src/";
    pair->destination = "/dst/";
    pair->srcfiles = std::make_unique<filerec>();
    pair->dstfiles = std::make_unique<filerec>();
    pair->listed = 1;
    for (const File& f : src)
      pair->srcfiles->Add(f.key, pair->srcfiles->NewRecord({f.time, f.size, f.attr, 9}));
    for (const File& f : dst)
      pair->dstfiles->Add(f.key, pair->dstfiles->NewRecord({f.time, f.size, f.attr, 9}));
    // The set takes the pair over, so tests reach it through TheSet.Pair() with the returned
    // index. The name takes the current count: List0 in an empty set, then List1.
    return TheSet.Append("List" + std::to_string(TheSet.Count()), std::move(pair));
  }

  std::string out_;
};

using CompareTest = CompareFixture;

// The text that Compare builds for the key a.txt, followed by the line end that the console output
// adds. A change of the wording in Compare has to be made here too.
constexpr char kNewerPrompt[] =
    "file \"a.txt\" on Destination is newer than on Source!  Don't touch/Overwrite/Copy to "
    "source\r\n";

// The source is the same in every row: a.txt with time 100, size 10 and attr 32. Only the
// destination and the settings vary. With equal times and size 11 on the destination, CompareTimes
// gives a result that is not negative, so the source counts as changed; at time 101 the
// destination is newer and NewerFile decides, even where the size differs as well.
TEST_F(CompareTest, ClassifiesEachSourceFile) {
  // Actions are unsigned bytes, so -1 cannot be mistaken for one of them.
  constexpr int kNone = -1;
  struct Case {
    const char* name;
    std::optional<File> dst;  // the destination's a.txt, if any
    bool check_attr;
    int32_t newer_file;
    bool compare_only;
    const char* keys;
    int action;  // kNone: not in copylist
    int32_t new_count;
    int32_t updated_count;
    bool prompted;
  } cases[] = {
      {"new", std::nullopt, false, 2, false, "", actNewOnSource, 1, 0, false},
      {"equal", File{"a.txt", 100, 10, 32}, false, 2, false, "", kNone, 0, 0, false},
      {"same time, other size", File{"a.txt", 100, 11, 32}, false, 2, false, "", actChangedOnSource,
       0, 1, false},
      {"source newer", File{"a.txt", 99, 10, 32}, false, 2, false, "", actChangedOnSource, 0, 1,
       false},
      {"attr differs, CheckAttr off", File{"a.txt", 100, 10, 33}, false, 2, false, "", kNone, 0, 0,
       false},
      {"attr differs, CheckAttr on", File{"a.txt", 100, 10, 33}, true, 2, false, "",
       actAttrOnSource, 0, 1, false},
      {"dest newer, NewerFile 1", File{"a.txt", 101, 99, 32}, false, 1, false, "", kNone, 0, 0,
       false},
      {"dest newer, NewerFile 7", File{"a.txt", 101, 10, 32}, false, 7, false, "", kNone, 0, 0,
       false},
      {"dest newer, NewerFile 2", File{"a.txt", 101, 10, 32}, true, 2, false, "", actOverwriteNewer,
       0, 1, false},
      {"dest newer, NewerFile 3", File{"a.txt", 101, 10, 32}, false, 3, false, "", actNewerToSource,
       0, 1, false},
      {"ask, o", File{"a.txt", 101, 10, 32}, false, 0, false, "o", actOverwriteNewer, 0, 1, true},
      {"ask, C", File{"a.txt", 101, 10, 32}, false, 0, false, "C", actNewerToSource, 0, 1, true},
      {"ask, d", File{"a.txt", 101, 10, 32}, false, 0, false, "d", kNone, 0, 0, true},
      {"ask, x", File{"a.txt", 101, 10, 32}, false, 0, false, "x", kNone, 0, 0, true},
      {"ask, Enter", File{"a.txt", 101, 10, 32}, false, 0, false, "\r", kNone, 0, 0, true},
      {"ask, compare-only", File{"a.txt", 101, 10, 32}, false, 0, true, "o", kNone, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this and the two resets below, a row would add its pair, output and counts to those
    // of the row before.
    TheSet.Clear();
    out_.clear();
    ZeroCounters();
    CheckAttr = c.check_attr;
    NewerFile = c.newer_file;
    CompareOnly = c.compare_only;
    // The compare-only row scripts an "o" on purpose: had a question been put, the file would be
    // in copylist as an overwrite, so the empty list and the empty output together show that none
    // was.
    SetScriptedKeysForTest(c.keys);
    int n =
        c.dst ? AddPair({{"a.txt", 100, 10, 32}}, {*c.dst}) : AddPair({{"a.txt", 100, 10, 32}}, {});

    Compare(n);
    tslot1& pair = TheSet.Pair(n);
    ASSERT_TRUE(pair.copylist);
    // The copylist is a view: its records belong to srcfiles or dstfiles, which must therefore
    // live as long as the copylist is used.
    EXPECT_FALSE(pair.copylist->owning());
    fileinfo* src = pair.srcfiles->Find("a.txt");
    if (c.action == kNone) {
      EXPECT_EQ(pair.copylist->Count(), 0);
    } else {
      ASSERT_EQ(pair.copylist->Count(), 1);
      EXPECT_EQ(pair.copylist->Record(0), src);  // the source's own record
      EXPECT_EQ(src->action(), c.action);
    }
    EXPECT_EQ(NewCount, c.new_count);
    EXPECT_EQ(UpdatedCount, c.updated_count);
    EXPECT_EQ(out_, c.prompted ? kNewerPrompt : "");
    // An answer holds for one file only; it must not turn the asking policy into a fixed one for
    // the files after it.
    EXPECT_EQ(NewerFile, c.newer_file);
  }
}

// Docs/A.TXT finds docs/a.txt with equal time and size and gives no entry; docs/b.txt is newer,
// 200 against 150; z.txt has no counterpart. The exact-byte quick check cannot match the first two
// keys, so the result comes from the comparison in key order.
TEST_F(CompareTest, FoldedRuleMatchesKeysWithoutRegardToCaseAndEveryFileIsVisited) {
  test::KeyRuleScope rule(KeyIdentity::kFoldedCase);
  int n = AddPair({{"Docs/A.TXT", 100, 5, 32}, {"docs/b.txt", 200, 5, 32}, {"z.txt", 1, 1, 32}},
                  {{"docs/a.txt", 100, 5, 32}, {"DOCS/B.TXT", 150, 5, 32}});
  Compare(n);
  filerec& copylist = *TheSet.Pair(n).copylist;
  ASSERT_EQ(copylist.Count(), 2);
  EXPECT_EQ(copylist.Key(0), "docs/b.txt");  // the source's key text
  EXPECT_EQ(copylist.Record(0)->action(), actChangedOnSource);
  EXPECT_EQ(copylist.Key(1), "z.txt");
  EXPECT_EQ(copylist.Record(1)->action(), actNewOnSource);
  EXPECT_EQ(NewCount, 1);
  EXPECT_EQ(UpdatedCount, 1);
}

// By the exact rule a name whose case changed on the source is a new file, and
// the old name a file only on the destination; case twins on both sides pair
// up by their bytes.
TEST_F(CompareTest, ExactRuleTellsCaseTwinsApart) {
  test::KeyRuleScope rule(KeyIdentity::kExactBytes);
  // Erase without asking, so that each name found only on the destination shows up in dellist.
  ExistFile = 2;
  int n = AddPair({{"Index.html", 100, 5, 32},
                   {"Twin.txt", 100, 1, 32},
                   {"twin.txt", 100, 2, 32},
                   {"\xC3\x84.txt", 100, 3, 32}},
                  {{"index.html", 100, 5, 32},
                   {"Twin.txt", 100, 1, 32},
                   {"twin.txt", 90, 2, 32},
                   {"\xC3\xA4.txt", 100, 3, 32}});
  Compare(n);
  BCompare(n);
  tslot1& pair = TheSet.Pair(n);
  std::vector<std::pair<std::string, int>> copies;
  for (int i = 0; i < pair.copylist->Count(); ++i) {
    copies.emplace_back(pair.copylist->Key(i), pair.copylist->Record(i)->action());
  }
  // Twin.txt is missing because it is equal on both sides, while twin.txt is newer on the source,
  // 100 against 90. The names starting with byte C3 differ in their second byte, 84 against A4, so
  // each exists on one side only. Entries come in byte order.
  EXPECT_EQ(copies, (std::vector<std::pair<std::string, int>>{{"Index.html", actNewOnSource},
                                                              {"twin.txt", actChangedOnSource},
                                                              {"\xC3\x84.txt", actNewOnSource}}));
  ASSERT_TRUE(pair.dellist);
  ASSERT_EQ(pair.dellist->Count(), 2);
  EXPECT_EQ(pair.dellist->Key(0), "index.html");
  EXPECT_EQ(pair.dellist->Key(1), "\xC3\xA4.txt");
}

// A source list straight from a scan is not sorted yet, and a key may have
// been added twice (the later record counts). Whatever differs is found, and
// a list where nothing does is still sorted and whole afterwards.
TEST_F(CompareTest, FindsEveryDifferenceInAnUnsortedSourceList) {
  // Each row spoils at most one of 200 otherwise equal files; `copies` is the whole copylist
  // expected, as keys with their actions.
  struct Case {
    const char* name;
    int missing_on_dst;     // index of a file the destination lacks, or -1
    int bigger_on_src;      // index of a file whose source size differs, or -1
    int32_t second_record;  // a second addition of f000: its time, or 0 for none
    std::vector<std::pair<std::string, int>> copies;
  } cases[] = {
      {"nothing differs", -1, -1, 0, {}},
      {"the first file added is new", 199, -1, 0, {{"d7/f199", actNewOnSource}}},
      {"the last file added changed", -1, 0, 0, {{"d0/f000", actChangedOnSource}}},
      {"added again, now newer", -1, -1, 200, {{"d0/f000", actChangedOnSource}}},
      {"added again, now as stored", -1, 0, 100, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TheSet.Clear();
    ZeroCounters();
    auto pair = std::make_unique<tslot1>();
    pair->srcfiles = std::make_unique<filerec>();
    pair->dstfiles = std::make_unique<filerec>();
    filerec& src = *pair->srcfiles;
    filerec& dst = *pair->dstfiles;
    // Puts 25 files in a folder and pads the number to three digits, so that key order equals
    // index order: 0 gives d0/f000, 199 gives d7/f199. The final check of the sorted list relies
    // on this.
    auto key = [](int i) {
      char text[16];
      std::snprintf(text, sizeof text, "d%d/f%03d", i / 25, i);
      return std::string(text);
    };
    // The size is the file's own index, so a record matched to the wrong key would show as a
    // difference.
    for (int i = 0; i < 200; ++i) {
      if (i != c.missing_on_dst) dst.Add(key(i), dst.NewRecord({100, i, 32, 0}));
    }
    for (int i = 199; i >= 0; --i) {  // the reverse of key order
      src.Add(key(i), src.NewRecord({100, i + (i == c.bigger_on_src ? 1 : 0), 32, 0}));
    }
    // Comes after the loop so that it is the later record of d0/f000. Its size 0 agrees with the
    // destination: with time 200 the file is newer, with time 100 it cancels the size 1 that
    // bigger_on_src gave the first record, and nothing differs.
    if (c.second_record != 0) src.Add(key(0), src.NewRecord({c.second_record, 0, 32, 0}));
    int n = TheSet.Append("List0", std::move(pair));

    Compare(n);
    filerec& copylist = *TheSet.Pair(n).copylist;
    std::vector<std::pair<std::string, int>> copies;
    for (int i = 0; i < copylist.Count(); ++i) {
      copies.emplace_back(copylist.Key(i), copylist.Record(i)->action());
    }
    EXPECT_EQ(copies, c.copies);
    filerec& scanned = *TheSet.Pair(n).srcfiles;
    // A key added twice must count once, 200 and not 201, also when Compare returned early from
    // its quick check without sorting the list.
    ASSERT_EQ(scanned.Count(), 200);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(scanned.Key(i), key(i));
  }
}

// Compare makes the copylist before it can return early, so later steps find an empty list, not a
// null pointer. The file on the destination alone is left for BCompare.
TEST_F(CompareTest, EmptySourceGivesAnEmptyCopyList) {
  int n = AddPair({}, {{"a.txt", 1, 1, 32}});
  Compare(n);
  ASSERT_TRUE(TheSet.Pair(n).copylist);
  EXPECT_EQ(TheSet.Pair(n).copylist->Count(), 0);
}

TEST_F(CompareTest, OneQuestionPerNewerFileInKeyOrder) {
  NewerFile = 0;
  // The first key answers for a.txt and the second for b.txt, although b.txt was added first. "x"
  // is none of the offered choices and leaves its file alone; asked in the order of adding, b.txt
  // would have been the one copied back.
  SetScriptedKeysForTest("cx");
  int n = AddPair({{"b.txt", 1, 1, 32}, {"a.txt", 1, 1, 32}},
                  {{"a.txt", 2, 1, 32}, {"b.txt", 2, 1, 32}});
  Compare(n);
  EXPECT_EQ(out_, std::string(kNewerPrompt) +
                      "file \"b.txt\" on Destination is newer than on Source!  Don't "
                      "touch/Overwrite/Copy to source\r\n");
  filerec& copylist = *TheSet.Pair(n).copylist;
  ASSERT_EQ(copylist.Count(), 1);
  EXPECT_EQ(copylist.Key(0), "a.txt");
  EXPECT_EQ(copylist.Record(0)->action(), actNewerToSource);
}

// The backward comparison: dstfiles holds Data/A.TXT (also on the source, in
// other letter case) and only.txt (on the destination alone).
using BCompareTest = CompareFixture;

// Has to stay letter for letter what BCompare builds for only.txt, plus the line end.
constexpr char kExistPrompt[] =
    "file \"only.txt\" exits on Destination but not on Source!  Don't touch/Erase/Copy to "
    "source\r\n";

TEST_F(BCompareTest, DecidesDestinationOnlyFilesByPolicy) {
  // Under the folded rule Data/A.TXT matches data/a.txt, which leaves only.txt as the one file
  // that the source lacks.
  test::KeyRuleScope rule(KeyIdentity::kFoldedCase);
  enum Outcome { kLeft, kCopiedBack, kDeleted };
  struct Case {
    int32_t exist_file;
    bool compare_only;
    const char* keys;
    Outcome outcome;
    bool prompted;
  } cases[] = {
      {1, false, "", kLeft, false},       {4, false, "", kLeft, false},
      {-1, false, "", kLeft, false},      {2, false, "", kDeleted, false},
      {3, false, "", kCopiedBack, false}, {0, false, "c", kCopiedBack, true},
      {0, false, "E", kDeleted, true},    {0, false, "d", kLeft, true},
      {0, false, "\r", kLeft, true},      {0, true, "e", kLeft, false},
      {2, true, "", kDeleted, false},  // the policy itself is no question
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ExistFile " << c.exist_file << " keys " << c.keys
                                    << " compare-only " << c.compare_only);
    TheSet.Clear();
    out_.clear();
    ZeroCounters();
    ExistFile = c.exist_file;
    CompareOnly = c.compare_only;
    SetScriptedKeysForTest(c.keys);
    int n = AddPair({{"data/a.txt", 1, 1, 32}, {"new.txt", 1, 1, 32}},
                    {{"Data/A.TXT", 1, 1, 32}, {"only.txt", 5, 7, 32}});
    Compare(n);
    ASSERT_EQ(TheSet.Pair(n).copylist->Count(), 1);  // new.txt
    // NewCount counts new source files and files copied back alike, so BCompare's share is the
    // difference from this value.
    int32_t new_after_compare = NewCount;

    BCompare(n);
    tslot1& pair = TheSet.Pair(n);
    fileinfo* only = pair.dstfiles->Find("only.txt");
    EXPECT_EQ(out_, c.prompted ? kExistPrompt : "");
    switch (c.outcome) {
      case kLeft:
        EXPECT_EQ(pair.copylist->Count(), 1);
        // BCompare makes dellist only at the first deletion; a pair with nothing to delete keeps a
        // null pointer, which users of the list have to expect.
        EXPECT_FALSE(pair.dellist);
        break;
      case kCopiedBack:
        ASSERT_EQ(pair.copylist->Count(), 2);
        EXPECT_EQ(pair.copylist->Find("only.txt"), only);  // dstfiles' own record
        EXPECT_EQ(only->action(), actDestOnlyToSource);
        EXPECT_FALSE(pair.dellist);
        break;
      case kDeleted:
        EXPECT_EQ(pair.copylist->Count(), 1);
        ASSERT_TRUE(pair.dellist);
        // The deletion entry is the record of dstfiles itself, so dropping dellist does not free
        // it.
        EXPECT_FALSE(pair.dellist->owning());
        ASSERT_EQ(pair.dellist->Count(), 1);
        EXPECT_EQ(pair.dellist->Record(0), only);
        EXPECT_EQ(only->action(), actDestOnlyDelete);
        break;
    }
    EXPECT_EQ(NewCount - new_after_compare, c.outcome == kCopiedBack ? 1 : 0);
    EXPECT_EQ(DeleteCount, c.outcome == kDeleted ? 1 : 0);
    EXPECT_EQ(pair.dstfiles->Count(), 2);  // nothing leaves dstfiles here
  }
}

// Files under the unreadable folder would look deleted on the source, so neither erasing nor
// copying back may happen, and the asking policy puts no question either. With ExistFile 1 they
// would be left anyway, and so there is nothing to report.
TEST_F(BCompareTest, IncompleteSourceScanDecidesNothing) {
  struct Case {
    int32_t exist_file;
    bool show_errors;
    bool reported;
  } cases[] = {
      {2, true, true}, {3, true, true}, {0, true, true}, {2, false, false}, {1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "ExistFile " << c.exist_file << " ShowErrors " << c.show_errors);
    TheSet.Clear();
    out_.clear();
    ZeroCounters();
    ExistFile = c.exist_file;
    ShowErrors = c.show_errors;
    // Were the questions asked, these keys would copy one file back and erase the other, which the
    // checks of both lists and counters would catch.
    SetScriptedKeysForTest("ce");
    int n = AddPair({{"a.txt", 1, 1, 32}},
                    {{"a.txt", 1, 1, 32}, {"sub/b.txt", 1, 1, 32}, {"sub/c.txt", 1, 1, 32}});
    tslot1& pair = TheSet.Pair(n);
    pair.source_incomplete = true;
    // The message names this path in place of the pair's source, /src/.
    pair.source_problem = "/src/sub/";
    Compare(n);
    BCompare(n);
    EXPECT_EQ(pair.copylist->Count(), 0);
    EXPECT_FALSE(pair.dellist);
    EXPECT_EQ(NewCount, 0);
    EXPECT_EQ(DeleteCount, 0);
    // Two files are missing from the source scan, yet the message comes once, since the search
    // stops at the first such file. ShowErrors hides only the console line.
    EXPECT_EQ(out_, c.reported ? "source /src/sub/ could not be read completely; files only on "
                                 "the destination are left as they are\r\n"
                               : "");
  }
}

// By the folded rule A.txt is a.txt, so the partial scan puts no file in doubt and the report
// would be noise.
TEST_F(BCompareTest, IncompleteSourceWithoutDestinationOnlyFilesSaysNothing) {
  test::KeyRuleScope rule(KeyIdentity::kFoldedCase);
  ExistFile = 2;
  int n = AddPair({{"a.txt", 1, 1, 32}}, {{"A.txt", 1, 1, 32}});
  TheSet.Pair(n).source_incomplete = true;
  Compare(n);
  BCompare(n);
  EXPECT_EQ(out_, "");
}

// Exact records: a change within the two seconds of a DOS time is seen, a
// change of the permission bits alone is an update of the bits, and a record
// of an older set file that agrees on its classic fields is the same file and
// takes the exact fields (so that the next save stores them), whether the
// quick check of an unchanged tree or the full comparison finds it.
TEST_F(CompareTest, ExactRecordsDecideAndOlderRecordsAreUpgraded) {
  // Taking 1 from this value makes the destination record older by the smallest step an exact time
  // can hold, so the source counts as newer.
  constexpr int64_t kT = 1600000000000000000;
  // The source record of every case. The older set file's record is built from its dos_time(),
  // size and attribute, so the two agree on all that a classic record can tell.
  const fileinfo now = fileinfo::Exact(kT, 4, 0x20, true, 0644);
  const struct {
    const char* what;
    fileinfo dst;
    uint8_t action;  // 0xFF: no entry
    int32_t updated;
  } cases[] = {
      {"unchanged", now, 0xFF, 0},
      {"rewritten within the same second", fileinfo::Exact(kT - 1, 4, 0x20, true, 0644),
       actChangedOnSource, 1},
      {"made private", fileinfo::Exact(kT, 4, 0x20, true, 0600), actModeOnSource, 1},
      {"an older set file's record", fileinfo(now.dos_time(), 4, 0x20), 0xFF, 0},
  };
  // Upgrading an older record is done in two places, SameFile for the quick check and the loop of
  // Compare, and the result has to be the same from either.
  for (bool other_change : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (other_change ? ", beside a new file" : ""));
      // Empties TheSet as well as the counters, and so also ends the life of the previous case's
      // lists.
      ResetRunState();
      auto pair = std::make_unique<tslot1>();
      pair->srcfiles = std::make_unique<filerec>();
      pair->dstfiles = std::make_unique<filerec>();
      pair->srcfiles->Add("a.txt", pair->srcfiles->NewRecord(now));
      // The pointer stays good after the pair is moved into the set, because only ownership moves,
      // not the list or its records.
      fileinfo* dst = pair->dstfiles->NewRecord(c.dst);
      pair->dstfiles->Add("a.txt", dst);
      // A new file sends the comparison past its quick check.
      if (other_change) pair->srcfiles->Add("new.txt", pair->srcfiles->NewRecord(now));
      int n = TheSet.Append("List0", std::move(pair));
      Compare(n);
      tslot1& p = TheSet.Pair(n);
      // Looked up by key, not by position, because new.txt may be in the list too.
      fileinfo* entry = p.copylist->Find("a.txt");
      if (c.action == 0xFF) {
        EXPECT_EQ(entry, nullptr);
      } else {
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->action(), c.action);
      }
      EXPECT_EQ(UpdatedCount, c.updated);
      EXPECT_EQ(NewCount, other_change ? 1 : 0);
      if (c.action == 0xFF) {
        // The record in the destination list itself must have changed, since that list is what a
        // save stores. For the older record, the time and the permission bits can only have come
        // from the source.
        EXPECT_TRUE(dst->exact());
        EXPECT_EQ(dst->exact_time(), kT);
        EXPECT_EQ(dst->mode(), 0644u);
      }
    }
  }
}

}  // namespace
}  // namespace kelmot
