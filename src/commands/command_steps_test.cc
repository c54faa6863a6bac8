/*
 * Runs PrepareRun and ReportLoop against the global TheSet and run settings, with console output
 * captured in a string and, where a scan is needed, real folders in a temporary directory. The
 * tests fill TheSet through the fixture, set the globals they depend on, call one step and read
 * the results back from the pairs, the globals and the captured text. Because that state is
 * global, the fixture resets it before and after every test.
 */
#include "commands/command_steps.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "run/run_state.h"
#include "support/temp_dir.h"

namespace kelmot {
namespace {

namespace fs = std::filesystem;

class CommandStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRunState();
    ShowProgress = false;
    SetConsoleCaptureForTest(&out_);
  }
  void TearDown() override {
    // The capture points into out_, a member of this fixture, so it must be detached before the
    // fixture is destroyed.
    SetConsoleCaptureForTest(nullptr);
    ClearScriptedKeysForTest();
    ResetRunState();
  }

  // Tests keep the returned reference while adding more pairs, so it has to stay valid across
  // Append. The list name uses the count before the append: List0, then List1.
  static tslot1& AddPair(const std::string& source, const std::string& destination) {
    auto pair = std::make_unique<tslot1>();
    pair->source = source;
    pair->destination = destination;
    int n = TheSet.Append("List" + std::to_string(TheSet.Count()), std::move(pair));
    return TheSet.Pair(n);
  }

  std::string MakeTempDir() {
    dir_ = std::make_unique<test::TempDir>("kelmot_steps");
    return dir_->path();
  }

  std::string out_;
  std::unique_ptr<test::TempDir> dir_;
};

TEST_F(CommandStepsTest, EmptyPathsStopTheRunBeforeAnythingIsReset) {
  // In the second row pair 1 passes, pair 2 has a source but no destination, and the loop returns
  // there, so the empty third pair is not reported.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> pairs;
    const char* output;
  } cases[] = {
      {"no pairs", {}, ""},
      {"second of three without destination",
       {{"/a/", "/b/"}, {"/c/", ""}, {"", ""}},
       "destination path N2 is empty\r\n"},
      {"source before destination", {{"", ""}}, "source path N1 is empty\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TheSet.Clear();
    out_.clear();
    for (const auto& [source, destination] : c.pairs) AddPair(source, destination);
    // Values that a run past the path checks would change: the counters would go to 0, kept to 0
    // and NewerFile to 3, so finding them intact shows that the return came first.
    NewCount = 5;
    CopiedBytes = 7;
    NewerFile = 0;
    int32_t kept = -1;
    EXPECT_FALSE(PrepareRun(true, &kept));
    EXPECT_EQ(out_, c.output);
    EXPECT_EQ(NewCount, 5);
    EXPECT_EQ(CopiedBytes, 7);
    EXPECT_EQ(NewerFile, 0);
    EXPECT_EQ(kept, -1);
    for (int i = 0; i < TheSet.Count(); ++i) EXPECT_FALSE(TheSet.Pair(i).srcfiles);
  }
}

TEST_F(CommandStepsTest, ScansEveryDestinationWithoutAListAndEverySource) {
  std::string dir = MakeTempDir();
  using test::Native;
  fs::create_directories(test::FsPath(dir + Native("/src/sub")));
  fs::create_directories(test::FsPath(dir + Native("/dst")));
  std::ofstream(test::FsPath(dir + Native("/src/sub/a.txt"))) << "a";
  std::ofstream(test::FsPath(dir + Native("/dst/old.txt"))) << "o";

  tslot1& scanned = AddPair(dir + Native("/src/"), dir + Native("/dst/"));
  tslot1& stored = AddPair(dir + Native("/missing/"), dir + Native("/dst/"));
  // Both pairs share one destination folder, so old.txt would turn up in this empty list if the
  // destination were scanned for this pair too.
  stored.dstfiles = std::make_unique<filerec>();
  stored.listed = 1;
  stored.srcfiles = std::make_unique<filerec>();  // replaced by the scan
  NewCount = 3;
  NewerFile = 2;

  int32_t kept = -1;
  ASSERT_TRUE(PrepareRun(true, &kept));
  EXPECT_EQ(kept, 2);
  EXPECT_EQ(NewerFile, 3);
  EXPECT_EQ(NewCount, 0);
  EXPECT_FALSE(CurrentList);

  EXPECT_EQ(scanned.listed, 1);
  ASSERT_TRUE(scanned.dstfiles);
  EXPECT_NE(scanned.dstfiles->Find("old.txt"), nullptr);
  ASSERT_TRUE(scanned.srcfiles);
  EXPECT_NE(scanned.srcfiles->Find(Native("sub/a.txt")), nullptr);
  EXPECT_FALSE(scanned.source_incomplete);

  EXPECT_EQ(stored.dstfiles->Count(), 0);  // the stored list is used as it is
  // A missing source root is refused before the scans: nothing to compare,
  // nothing to delete.
  EXPECT_TRUE(stored.refused);
  // The refused branch drops the list set above without scanning, and marks the source incomplete
  // so that no deletions follow from it.
  EXPECT_FALSE(stored.srcfiles);
  EXPECT_TRUE(stored.source_incomplete);
  EXPECT_EQ(stored.source_problem, dir + Native("/missing/"));
  EXPECT_FALSE(scanned.refused);

  // Without sync NewerFile is left alone, so 1 survives.
  NewerFile = 1;
  ASSERT_TRUE(PrepareRun(false));
  EXPECT_EQ(NewerFile, 1);
}

// A source tree listed ahead waits while the destination is scanned first,
// and goes to its own scan; one that no scan takes is stopped at the end.
TEST_F(CommandStepsTest, ATreeListedAheadGoesToItsOwnScan) {
  std::string dir = MakeTempDir();
  using test::Native;
  fs::create_directories(test::FsPath(dir + Native("/src/sub")));
  fs::create_directories(test::FsPath(dir + Native("/dst")));
  fs::create_directories(test::FsPath(dir + Native("/other")));
  std::ofstream(test::FsPath(dir + Native("/src/sub/a.txt"))) << "a";
  std::ofstream(test::FsPath(dir + Native("/dst/old.txt"))) << "o";
  // StartRootsAhead also needs at least four pairs, so with this single pair the only listing
  // ahead is the one made below.
  WorkerThreads = 2;
  for (const char* ahead_of : {"/src/", "/other/"}) {
    SCOPED_TRACE(ahead_of);
    TheSet.Clear();
    tslot1& pair = AddPair(dir + Native("/src/"), dir + Native("/dst/"));
    tslot1 first;
    first.source = dir + Native(ahead_of);
    std::unique_ptr<ScanAhead> ahead = StartScanAhead(first);
    ASSERT_TRUE(ahead);
    ASSERT_TRUE(PrepareRun(false, nullptr, &ahead));
    EXPECT_FALSE(ahead);
    ASSERT_TRUE(pair.dstfiles);
    EXPECT_EQ(pair.dstfiles->Count(), 1);
    ASSERT_TRUE(pair.srcfiles);
    ASSERT_EQ(pair.srcfiles->Count(), 1);
    EXPECT_EQ(pair.srcfiles->Key(0), Native("sub/a.txt"));
    EXPECT_FALSE(pair.source_incomplete);
  }
}

TEST_F(CommandStepsTest, ReportLoopCountsShowsAndRecordsTheAnswers) {
  // Pair 1: two copies; pair 2: nothing; pair 3: one deletion only.
  tslot1* pairs[3];
  for (int i = 0; i < 3; ++i) {
    pairs[i] = &AddPair("/s" + std::to_string(i) + "/", "/d" + std::to_string(i) + "/");
    pairs[i]->srcfiles = std::make_unique<filerec>();
    pairs[i]->dstfiles = std::make_unique<filerec>();
    pairs[i]->copylist = std::make_unique<filerec>(filerec::kView);
    // Starts at 1 so that the zeros expected below show that ReportLoop clears it, even for the
    // pair without differences that it skips.
    pairs[i]->declined = 1;
  }
  pairs[0]->copylist->Add("a", pairs[0]->srcfiles->NewRecord({0, 1, 32, actNewOnSource}));
  pairs[0]->copylist->Add("b", pairs[0]->srcfiles->NewRecord({0, 1, 32, actNewOnSource}));
  pairs[2]->dellist = std::make_unique<filerec>(filerec::kView);
  pairs[2]->dellist->Add("c", pairs[2]->dstfiles->NewRecord({0, 1, 32, actDestOnlyDelete}));

  // Without sync the dellist is ignored and the total is 2; with sync it is 2 + 1 = 3. In the
  // third row y accepts the first pair and n declines the last. In the compare-only row both
  // answers are n, yet declined stays 0.
  struct Case {
    bool sync, show_diff, compare_only;
    const char* keys;
    int32_t total;
    int reports;
    const char* first_title;
    uint8_t declined[3];
  } cases[] = {
      {false, false, false, "", 2, 0, nullptr, {0, 0, 0}},
      {false, true, false, "n", 2, 1, "Apply differences from /s0/ to /d0/", {1, 0, 0}},
      {true, true, false, "yn", 3, 2, "Apply differences from /s0/ to /d0/", {0, 0, 1}},
      {true, false, true, "nn", 3, 2, "differences from /s0/ to /d0/", {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "sync " << c.sync << " ShowDiff " << c.show_diff
                                    << " CompareOnly " << c.compare_only);
    out_.clear();
    ShowDiff = c.show_diff;
    CompareOnly = c.compare_only;
    SetScriptedKeysForTest(c.keys);
    EXPECT_EQ(ReportLoop(c.sync), c.total);
    int reports = 0;
    // The heading is counted once per report; it is expected even for the pair that has only a
    // deletion, hence 2 with sync.
    for (size_t at = out_.find("Files to copy from Source"); at != std::string::npos;
         at = out_.find("Files to copy from Source", at + 1)) {
      ++reports;
    }
    EXPECT_EQ(reports, c.reports);
    if (c.first_title) {
      EXPECT_TRUE(out_.starts_with(std::string("\r\n") + c.first_title + "\r\n")) << out_;
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pairs[i]->declined, c.declined[i]) << i;
  }
}

}  // namespace
}  // namespace kelmot
