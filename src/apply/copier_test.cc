// The copier and the copy run in-process, on a real temporary tree, with
// failures injected through the fault platform.
#include "apply/copier.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "apply/copy_run.h"
#include "console/console.h"
#include "run/run_state.h"
#include "support/fault_platform.h"

namespace kelmot {
namespace {

namespace fs = std::filesystem;
using test::FaultOp;
using test::FaultPlatform;
using test::ScopedPlatform;

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class CopierTest : public ::testing::Test {
 protected:
  CopierTest() : use_(&fs_) {
    root_ = fs::temp_directory_path() /
            ("kelmot-copier-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    ResetRunState();
    ShowProgress = false;
    LogLevel = 10;
    LogFileName = (root_ / "run.log").string();
    std::ofstream(LogFileName).flush();  // the log only ever appends to an existing file
    SetConsoleCaptureForTest(&out_);
  }
  ~CopierTest() override {
    SetConsoleCaptureForTest(nullptr);
    ClearScriptedKeysForTest();
    ResetRunState();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // A new directory pair src<n>/ -> dst<n>/ with empty lists.
  int AddPair() {
    auto pair = std::make_unique<tslot1>();
    int n = TheSet.Count();
    pair->source = (root_ / ("src" + std::to_string(n))).string() + "/";
    pair->destination = (root_ / ("dst" + std::to_string(n))).string() + "/";
    fs::create_directories(pair->source);
    fs::create_directories(pair->destination);
    pair->srcfiles = std::make_unique<filerec>(filerec::kOwning);
    pair->dstfiles = std::make_unique<filerec>(filerec::kOwning);
    pair->copylist = std::make_unique<filerec>(filerec::kView);
    pair->listed = 1;
    return TheSet.Append("[List" + std::to_string(n) + "]", std::move(pair));
  }

  // Writes a source file and puts it into the pair's copy list with `action`.
  fileinfo* AddSourceFile(int n, const std::string& key, const std::string& content,
                          uint8_t action = actNewOnSource) {
    tslot1& pair = TheSet.Pair(n);
    std::string path = pair.source + key;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
    FileData data;
    EXPECT_EQ(Sys().GetFileData(path, &data), 0);
    fileinfo* record = pair.srcfiles->NewRecord({data.time, data.size, data.attr, action});
    pair.srcfiles->Add(key, record);
    pair.copylist->Add(pair.srcfiles->Key(pair.srcfiles->IndexOf(key)), record);
    return record;
  }

  size_t Count(const std::string& text) const {
    size_t n = 0;
    for (size_t at = out_.find(text); at != std::string::npos; at = out_.find(text, at + 1)) ++n;
    return n;
  }

  FaultPlatform fs_;
  ScopedPlatform use_;
  fs::path root_;
  std::string out_;
};

TEST_F(CopierTest, TheDiskFullQuestionIsThrottledAcrossTheRun) {
  int n = AddPair();
  for (int i = 0; i < 10; ++i) AddSourceFile(n, "f" + std::to_string(i) + ".bin", "data");
  fs_.Inject({.op = FaultOp::kCopyFile, .error = fs_.Code(ErrorKind::kDiskFull)});
  CheckFree = true;
  SetScriptedKeysForTest("iiiiiiiiii");
  CopyRun();
  // Asked at the 1st, 2nd, 3rd, 5th and 9th failure; the others are given up.
  EXPECT_EQ(Count(" Abort/Retry/Ignore\r\n"), 5u) << out_;
  EXPECT_EQ(ErrorCount, 10);
  EXPECT_EQ(DiskFullCount, 10);
  EXPECT_EQ(CopiedCount, 0);
  EXPECT_EQ(TheSet.Pair(n).dstfiles->Count(), 0);
  EXPECT_NE(Slurp(LogFileName)
                .find("error copy file " + TheSet.Pair(n).source + "f9.bin to " +
                      TheSet.Pair(n).destination + "f9.bin (" +
                      std::to_string(fs_.Code(ErrorKind::kDiskFull)) + ")"),
            std::string::npos);
}

TEST_F(CopierTest, AbortStopsTheCopyRunAfterTheCurrentFile) {
  int first = AddPair();
  AddSourceFile(first, "a.txt", "a");
  AddSourceFile(first, "b.txt", "b");
  AddSourceFile(first, "c.txt", "c");
  int second = AddPair();
  AddSourceFile(second, "d.txt", "d");
  fs_.Inject(
      {.op = FaultOp::kCopyFile, .error = fs_.Code(ErrorKind::kDiskFull), .skip = 1, .times = 1});
  CheckFree = true;
  SetScriptedKeysForTest("a");
  CopyRun();
  EXPECT_EQ(out_.find("Not enought room to copy b.txt to " + TheSet.Pair(first).destination +
                      " Abort/Retry/Ignore\r\n") != std::string::npos,
            true)
      << out_;
  EXPECT_EQ(DiskFullCount, -1);
  // b.txt given up; c.txt and d.txt, never tried, counted as not copied.
  EXPECT_EQ(ErrorCount, 3);
  EXPECT_NE(out_.find("Copying aborted: 2 more files not copied\r\n"), std::string::npos) << out_;
  EXPECT_EQ(CopiedCount, 1);
  EXPECT_EQ(fs_.copies().size(), 2u);  // c.txt and the second pair never tried
  EXPECT_FALSE(fs::exists(TheSet.Pair(second).destination + "d.txt"));
}

TEST_F(CopierTest, AnswersRetryIgnoreAndAnyOtherKey) {
  struct Case {
    const char* keys;
    int copied, errors, disk_full, asked;
  } cases[] = {
      {"r", 1, 0, 0, 1},   // the retry succeeds
      {"i", 0, 1, 1, 1},   // given up and counted
      {"x", 0, 1, 1, 1},   // any other key: given up and counted too
      {"", 0, 1, 1, 1},    // no answer at all (the input has ended): the same
      {"rr", 1, 0, 0, 2},  // asked again after a failed retry
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    ResetRunState();
    ShowProgress = false;
    fs_.ClearFaults();
    fs_.ClearRecords();
    out_.clear();
    int n = AddPair();
    AddSourceFile(n, "a.txt", "hello");
    fs_.Inject(
        {.op = FaultOp::kCopyFile, .error = fs_.Code(ErrorKind::kDiskFull), .times = c.asked});
    CheckFree = true;
    SetScriptedKeysForTest(c.keys);
    CopyRun();
    EXPECT_EQ(CopiedCount, c.copied);
    EXPECT_EQ(ErrorCount, c.errors);
    EXPECT_EQ(DiskFullCount, c.disk_full);
    EXPECT_EQ(Count("Abort/Retry/Ignore"), static_cast<size_t>(c.asked)) << out_;
    EXPECT_EQ(TheSet.Pair(n).dstfiles->Count(), c.copied);
    // A file not copied always fails the run, whatever the answer.
    EXPECT_EQ(RunFailed(), c.copied == 0);
    EXPECT_EQ(Count("No answer to the question above"), *c.keys == '\0' ? 1u : 0u) << out_;
  }
}

TEST_F(CopierTest, FailuresOtherThanAFullDiskNeverAsk) {
  int n = AddPair();
  AddSourceFile(n, "a.txt", "hello");
  AddSourceFile(n, "b.txt", "world");
  fs_.Inject({.op = FaultOp::kCopyFile, .error = fs_.Code(ErrorKind::kAccessDenied), .times = 1});
  CheckFree = true;
  CopyRun();
  EXPECT_EQ(Count("Abort/Retry/Ignore"), 0u);
  EXPECT_EQ(ErrorCount, 1);
  EXPECT_EQ(DiskFullCount, 0);
  EXPECT_EQ(CopiedCount, 1);
}

TEST_F(CopierTest, ASourceThatChangedOrVanishedSinceTheScanIsACountedError) {
  int n = AddPair();
  AddSourceFile(n, "changed.txt", "short");
  AddSourceFile(n, "gone.txt", "here");
  AddSourceFile(n, "kept.txt", "fine");
  std::ofstream(TheSet.Pair(n).source + "changed.txt", std::ios::app) << " and longer now";
  fs::remove(TheSet.Pair(n).source + "gone.txt");
  CopyRun();
  EXPECT_EQ(ErrorCount, 2);
  EXPECT_EQ(CopiedCount, 1);
  EXPECT_FALSE(fs::exists(TheSet.Pair(n).destination + "changed.txt"));
  EXPECT_FALSE(fs::exists(TheSet.Pair(n).destination + "gone.txt"));
  ASSERT_EQ(TheSet.Pair(n).dstfiles->Count(), 1);
  EXPECT_EQ(TheSet.Pair(n).dstfiles->Key(0), "kept.txt");
}

TEST_F(CopierTest, CopyBackToTheSourceCreatesItsDirectoryAndRecordsTheFile) {
  int n = AddPair();
  tslot1& pair = TheSet.Pair(n);
  fs::create_directories(pair.destination + "only/here");
  std::ofstream(pair.destination + "only/here/x.txt") << "from dst";
  FileData data;
  ASSERT_EQ(Sys().GetFileData(pair.destination + "only/here/x.txt", &data), 0);
  fileinfo* record = pair.dstfiles->NewRecord({data.time, data.size, data.attr, 0});
  pair.dstfiles->Add("only/here/x.txt", record);
  record->set_action(actDestOnlyToSource);
  pair.copylist->Add(pair.dstfiles->Key(0), record);
  CopyRun();
  EXPECT_EQ(Slurp(pair.source + "only/here/x.txt"), "from dst");
  EXPECT_EQ(CopiedCount, 1);
  EXPECT_EQ(fs_.ensured_directories(), std::vector<std::string>{pair.source + "only/here"});
  ASSERT_EQ(pair.dstfiles->Count(), 1);
  EXPECT_EQ(pair.dstfiles->Record(0)->size(), 8);
}

TEST_F(CopierTest, AKeyThatLeavesTheRootsIsNeverCopied) {
  int n = AddPair();
  tslot1& pair = TheSet.Pair(n);
  std::ofstream(root_ / "outside.txt") << "secret";
  fileinfo* record = pair.srcfiles->NewRecord({0, 6, 32, actNewOnSource});
  pair.srcfiles->Add("../outside.txt", record);
  pair.copylist->Add(pair.srcfiles->Key(0), record);
  CopyRun();
  EXPECT_TRUE(fs_.copies().empty());
  EXPECT_EQ(ErrorCount, 1);
}

#ifndef _WIN32
// Symbolic links made by the test: POSIX only.
// A destination folder swapped for a link to somewhere else after the scan,
// before the run or while it copies the folder's files: nothing reaches the
// link's target, and each file is a counted error.
TEST_F(CopierTest, AFolderSwappedForALinkRedirectsNoCopy) {
  for (bool during : {false, true}) {
    SCOPED_TRACE(during ? "during the copy" : "before the copy");
    ResetRunState();
    ShowProgress = false;
    fs_.ClearFaults();
    out_.clear();
    fs::remove_all(root_ / "src0");  // the pair's folders are named alike each round
    fs::remove_all(root_ / "dst0");
    int n = AddPair();
    tslot1& pair = TheSet.Pair(n);
    AddSourceFile(n, "sub/a.txt", "a");
    AddSourceFile(n, "sub/b.txt", "b");
    AddSourceFile(n, "sub/c.txt", "c");
    const fs::path elsewhere = root_ / (during ? "elsewhere-during" : "elsewhere-before");
    fs::create_directories(elsewhere);
    const std::string sub = pair.destination + "sub";
    auto swap = [&] {
      fs::remove_all(sub);
      fs::create_directory_symlink(elsewhere, sub);
    };
    if (during) {
      fs_.BeforeCall([&](FaultOp op, const std::string& path) {
        if (op == FaultOp::kCopyFile && path == sub + "/b.txt") swap();
      });
    } else {
      fs::create_directories(sub);
      swap();
    }
    CopyRun();
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(CopiedCount, during ? 1 : 0) << out_;
    EXPECT_EQ(ErrorCount, during ? 2 : 3);
    EXPECT_EQ(pair.dstfiles->Count(), during ? 1 : 0);
    EXPECT_EQ(Count("(40) A symbolic link stands where a folder is needed"),
              static_cast<size_t>(ErrorCount))
        << out_;
  }
}
#endif  // _WIN32

// The other destination receives the copies while the pair keeps naming its
// own destination throughout (a save during the copy writes that one).
TEST_F(CopierTest, TheOtherDestinationIsPassedNotSwappedIn) {
  int n = AddPair();
  tslot1& pair = TheSet.Pair(n);
  pair.adestination = (root_ / "other").string() + "/";
  const std::string own = pair.destination;
  AddSourceFile(n, "a.txt", "a");
  std::string seen;
  fs_.BeforeCall([&](FaultOp op, const std::string&) {
    if (op == FaultOp::kCopyFile) seen = TheSet.Pair(n).destination;
  });
  CopyRun();
  EXPECT_EQ(seen, own);
  EXPECT_EQ(Slurp(pair.adestination + "a.txt"), "a");
  EXPECT_FALSE(fs::exists(own + "a.txt"));
  EXPECT_EQ(pair.dstfiles->Count(), 1);
}

}  // namespace
}  // namespace kelmot
