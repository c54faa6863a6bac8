// Copies made on worker threads ahead of the list: whatever the number of
// threads, the results, the log and the console are those of one thread, and
// an Abort at the disk-full question leaves no copy unrecorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apply/copier.h"
#include "apply/copy_pool.h"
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

// The log's lines without their time stamps (date and time: two words, as
// FixedStampPlatform writes them).
std::vector<std::string> LogMessages(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(Slurp(path));
  for (std::string line; std::getline(in, line);) {
    size_t first = line.find(' ');
    size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    lines.push_back(second == std::string::npos ? line : line.substr(second + 1));
  }
  return lines;
}

// Key and record of every entry of a list, in its order (not the time: the
// rounds write their sources anew).
std::vector<std::string> Entries(filerec& list) {
  std::vector<std::string> entries;
  for (int i = 0; i < list.Count(); ++i) {
    const fileinfo& r = *list.Record(i);
    entries.push_back(std::string(list.Key(i)) + " " + std::to_string(r.size()) + " " +
                      std::to_string(r.attr()));
  }
  return entries;
}

// The system's own stamp follows the locale: a 12-hour clock adds a word,
// and the time changes from one run to the next. A fixed one keeps the log's
// messages comparable.
class FixedStampPlatform : public FaultPlatform {
 public:
  std::string LogTimestamp() override { return "01.02.2024 10:01:33"; }
};

class CopyAheadTest : public ::testing::Test {
 protected:
  CopyAheadTest() : use_(&fs_) {
    root_ = fs::temp_directory_path() /
            ("kelmot-ahead-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    Reset();
  }
  ~CopyAheadTest() override {
    SetConsoleCaptureForTest(nullptr);
    ClearScriptedKeysForTest();
    ResetRunState();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // A fresh run: state, log, console capture, faults and the pairs' folders.
  void Reset() {
    ResetRunState();
    ShowProgress = false;
    LogLevel = 10;
    LogFileName = (root_ / "run.log").string();
    std::ofstream(LogFileName).flush();  // the log only ever appends to an existing file
    out_.clear();
    SetConsoleCaptureForTest(&out_);
    fs_.ClearFaults();
    fs_.ClearRecords();
    for (const char* dir : {"src0", "dst0", "src1", "dst1"}) fs::remove_all(root_ / dir);
  }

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

  void AddSourceFile(int n, const std::string& key, const std::string& content) {
    tslot1& pair = TheSet.Pair(n);
    std::string path = pair.source + key;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
    FileData data;
    ASSERT_EQ(Sys().GetFileData(path, &data), 0);
    fileinfo* record = pair.srcfiles->NewRecord({data.time, data.size, data.attr, actNewOnSource});
    pair.srcfiles->Add(key, record);
    pair.copylist->Add(pair.srcfiles->Key(pair.srcfiles->IndexOf(key)), record);
  }

  static std::string Key(int i) {
    char name[32];
    snprintf(name, sizeof name, "d%d/f%03d.txt", i % 5, i);
    return name;
  }

  size_t Count(const std::string& text) const {
    size_t n = 0;
    for (size_t at = out_.find(text); at != std::string::npos; at = out_.find(text, at + 1)) ++n;
    return n;
  }

  FixedStampPlatform fs_;
  ScopedPlatform use_;
  fs::path root_;
  std::string out_;
};

// Everything a copy run leaves for the user to see.
struct Result {
  std::vector<std::string> log;
  std::string console;
  int32_t copied = 0, errors = 0, disk_full = 0;
  int64_t bytes = 0;
  std::vector<std::string> recorded;
  std::map<std::string, std::string> files;  // what the destination holds
  bool operator==(const Result&) const = default;
};

TEST_F(CopyAheadTest, AnyNumberOfThreadsGivesTheResultsOfOne) {
  std::vector<Result> results;
  for (int threads : {1, 2, 4, 9}) {
    SCOPED_TRACE(threads);
    Reset();
    WorkerThreads = threads;
    CopyAccess = true;  // access rights are copied, and one setting fails
    int n = AddPair();
    for (int i = 0; i < 120; ++i) AddSourceFile(n, Key(i), "content " + std::to_string(i));
    const std::string dst = TheSet.Pair(n).destination;
    const std::string src = TheSet.Pair(n).source;
    fs_.Inject({.op = FaultOp::kCopyFile,
                .error = fs_.Code(ErrorKind::kAccessDenied),
                .path_prefix = dst + Key(7)});
    fs_.Inject({.op = FaultOp::kCopyFile,
                .error = fs_.Code(ErrorKind::kDiskFull),
                .path_prefix = dst + Key(33)});
    fs_.Inject({.op = FaultOp::kMakeDirectories,
                .error = fs_.Code(ErrorKind::kAccessDenied),
                .path_prefix = dst + "d4"});
    fs_.Inject({.op = FaultOp::kSetSecurity,
                .error = fs_.Code(ErrorKind::kAccessDenied),
                .path_prefix = dst + Key(61)});
    // Changed after the scan: never copied under its old record.
    std::ofstream(src + Key(90), std::ios::binary) << "changed since the scan";
    CopyRun();

    Result r;
    r.log = LogMessages(LogFileName);
    r.console = out_;
    r.copied = CopiedCount;
    r.errors = ErrorCount;
    r.disk_full = DiskFullCount;
    r.bytes = CopiedBytes;
    r.recorded = Entries(*TheSet.Pair(n).dstfiles);
    for (auto& entry : fs::recursive_directory_iterator(dst)) {
      if (entry.is_regular_file()) r.files[entry.path().string()] = Slurp(entry.path().string());
    }
    // The run met every kind of failure: a copy refused, a full disk, a
    // folder, access rights and a source that changed.
    EXPECT_EQ(r.errors, 1 + 1 + 24 + 1);
    EXPECT_EQ(r.disk_full, 1);
    EXPECT_EQ(r.copied, 120 - r.errors);
    // Once where it was injected, and once for each target the failed copies left missing.
    EXPECT_EQ(Count("set err"), static_cast<size_t>(r.errors) + 1);
    if (results.empty()) results.push_back(r);
    const Result& one = results.front();
    EXPECT_EQ(r.log, one.log);
    EXPECT_EQ(r.console, one.console);
    EXPECT_EQ(r.recorded, one.recorded);
    EXPECT_EQ(r.files, one.files);
    EXPECT_TRUE(r == one);  // and the counters
  }
}

// With the workers ahead of the list, the user aborts at the disk-full
// question. The files before it are recorded and the file itself is given
// up. Beyond it, the copies the workers had made of new files are removed
// again (they may have taken its room), and what they had overwritten is
// recorded with its log line; nothing else is copied, nor the next pair.
TEST_F(CopyAheadTest, AbortAtTheDiskFullQuestionLeavesNoCopyUnrecorded) {
  WorkerThreads = 4;
  CheckFree = true;
  int n = AddPair();
  tslot1& pair = TheSet.Pair(n);
  auto name = [](int i) { return "f" + std::to_string(100 + i) + ".txt"; };
  // Even files are new; odd ones replace an older copy on the destination.
  for (int i = 0; i < 120; ++i) {
    if (i % 2 == 1) std::ofstream(pair.destination + name(i)) << "old";
    AddSourceFile(n, name(i), "new " + std::to_string(i));
    if (i % 2 == 1) pair.copylist->Record(i)->set_action(actChangedOnSource);
  }
  int next = AddPair();
  AddSourceFile(next, "other.txt", "other");
  const int kFull = 40;
  const std::string full = pair.destination + name(kFull);
  fs_.Inject(
      {.op = FaultOp::kCopyFile, .error = fs_.Code(ErrorKind::kDiskFull), .path_prefix = full});

  // The workers are held until they are provably ahead: the first attempt at
  // the full file (which pauses them) waits until a copy well beyond it has
  // begun, and the first file holds the main thread until then, so that it
  // gets to the full file only after. Both wait for that copy, not for a
  // time; the time limit only keeps a fault in the copier from hanging the test.
  const std::thread::id main_thread = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable begun;
  bool far_ahead = false;  // the fields below are guarded by `mutex`
  int full_attempts = 0;
  bool asked = false;
  bool asked_on_main = false;
  int started_after = 0;
  auto wait_far_ahead = [&](std::unique_lock<std::mutex>& lock) {
    begun.wait_for(lock, std::chrono::seconds(120), [&] { return far_ahead; });
  };
  fs_.BeforeCall([&](FaultOp op, const std::string& path) {
    if (op != FaultOp::kCopyFile) return;
    std::unique_lock<std::mutex> lock(mutex);
    if (asked) ++started_after;
    if (path == pair.destination + name(kFull + 7)) {
      far_ahead = true;
      begun.notify_all();
    }
    if (path == pair.destination + name(0)) wait_far_ahead(lock);
    if (path != full) return;
    if (++full_attempts == 1) {
      wait_far_ahead(lock);
    } else if (full_attempts == 2) {
      // The attempt that counts comes right before the question.
      asked = true;
      asked_on_main = std::this_thread::get_id() == main_thread;
    }
  });
  SetScriptedKeysForTest("a");
  CopyRun();

  ASSERT_TRUE(far_ahead) << "the workers were not ahead: the case was not exercised";
  EXPECT_EQ(full_attempts, 2);
  EXPECT_TRUE(asked_on_main);
  EXPECT_EQ(Count("Abort/Retry/Ignore"), 1u) << out_;
  EXPECT_EQ(DiskFullCount, -1);
  // Every entry neither copied nor recorded counts as not copied.
  EXPECT_EQ(ErrorCount + CopiedCount, CopyTotal);
  EXPECT_FALSE(fs::exists(TheSet.Pair(next).destination + "other.txt"));
  filerec& recorded = *pair.dstfiles;
  const std::vector<std::string> log = LogMessages(LogFileName);
  int overwritten_ahead = 0;
  for (int i = 0; i < 120; ++i) {
    SCOPED_TRACE(name(i));
    const std::string target = pair.destination + name(i);
    const bool copied = fs::exists(target) && Slurp(target) != "old";
    const bool listed = recorded.IndexOf(name(i)) >= 0;
    const std::string line = "copy file " + pair.source + name(i) + " to " + target + "\r";
    const bool logged = std::find(log.begin(), log.end(), line) != log.end();
    EXPECT_EQ(copied, listed);
    EXPECT_EQ(listed, logged);
    if (i < kFull) {
      EXPECT_TRUE(listed);
    } else if (i % 2 == 0) {
      EXPECT_FALSE(fs::exists(target));  // the full file, and new files beyond it
    }
    if (i > kFull && listed) ++overwritten_ahead;
  }
  EXPECT_EQ(CopiedCount, recorded.Count());
  EXPECT_GT(overwritten_ahead, 0);
  // New files copied ahead were removed; nothing else was deleted.
  EXPECT_FALSE(fs_.Deleted().empty());
  for (const std::string& path : fs_.Deleted()) {
    EXPECT_GT(path, full);
    EXPECT_EQ((path[path.size() - 5] - '0') % 2, 0) << path;
  }
  // Only copies that had begun when the workers stopped may end after it:
  // one for each of the three other workers at most.
  EXPECT_LE(started_after, 3);
}

// Ignore at the question: the workers go on, and every other file is copied.
TEST_F(CopyAheadTest, IgnoreAtTheDiskFullQuestionLetsTheWorkersGoOn) {
  WorkerThreads = 3;
  CheckFree = true;
  int n = AddPair();
  for (int i = 0; i < 60; ++i) AddSourceFile(n, Key(i), "x");
  fs_.Inject({.op = FaultOp::kCopyFile,
              .error = fs_.Code(ErrorKind::kDiskFull),
              .path_prefix = TheSet.Pair(n).destination + Key(5)});
  SetScriptedKeysForTest("i");
  CopyRun();
  EXPECT_EQ(Count("Abort/Retry/Ignore"), 1u) << out_;
  EXPECT_EQ(DiskFullCount, 1);
  EXPECT_EQ(ErrorCount, 1);
  EXPECT_EQ(CopiedCount, 59);
  EXPECT_EQ(TheSet.Pair(n).dstfiles->Count(), 59);
}

TEST(CopyPoolTest, TasksRunOnceEachByAWorkerOrByTheCaller) {
  constexpr int kTasks = 500;
  std::vector<std::atomic<int>> runs(kTasks);
  CopyPool pool(3, kTasks, [&](int task, int) {
    ++runs[task];
    return false;
  });
  std::vector<int> all(kTasks);
  for (int i = 0; i < kTasks; ++i) all[i] = i;
  pool.Queue(all);
  for (int i = 0; i < kTasks; ++i) {
    if (pool.Take(i, nullptr)) ++runs[i];
  }
  pool.Stop();
  for (int i = 0; i < kTasks; ++i) EXPECT_EQ(runs[i], 1) << i;
}

TEST(CopyPoolTest, APausingTaskHoldsBackTheRest) {
  std::vector<std::atomic<int>> runs(10);
  CopyPool pool(1, 10, [&](int task, int) {
    ++runs[task];
    return task == 3;
  });
  pool.Queue({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  while (!pool.Finished(3)) std::this_thread::yield();
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(pool.Take(i, nullptr)) << i;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(pool.Finished(4));
  EXPECT_TRUE(pool.Take(4, nullptr));  // not started: the caller's own
  EXPECT_TRUE(pool.Take(5, nullptr));
  pool.Stop();
  EXPECT_EQ(runs[4], 0);
  EXPECT_EQ(runs[5], 0);
}

// Copies into one folder wait for each other's folder lock: while one worker
// is at a folder, the other takes the first task of another folder it finds
// in the queue, and joins that folder only when nothing else is left.
TEST(CopyPoolTest, WorkersKeepToDifferentGroupsWhileTheyCan) {
  std::mutex mutex;
  std::vector<int> others;  // tasks started besides task 0, in order
  std::atomic<bool> release{false};
  CopyPool pool(2, 6, [&](int task, int) {
    if (task == 0) {
      while (!release) std::this_thread::yield();
    } else {
      std::lock_guard<std::mutex> lock(mutex);
      others.push_back(task);
    }
    return false;
  });
  pool.Queue({0, 1, 2, 3, 4, 5}, {7, 7, 7, 8, 8, 9});
  for (bool all = false; !all; std::this_thread::yield()) {
    std::lock_guard<std::mutex> lock(mutex);
    all = others.size() == 5;
  }
  release = true;
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(pool.Take(i, nullptr)) << i;
  EXPECT_EQ(others, (std::vector<int>{3, 4, 5, 1, 2}));
}

TEST(CopyPoolTest, StopStartsNothingMoreAndTellsWhatFinished) {
  std::atomic<bool> running{false};
  std::atomic<bool> release{false};
  CopyPool pool(1, 5, [&](int task, int) {
    running = true;
    while (task == 0 && !release) std::this_thread::yield();
    return false;
  });
  pool.Queue({0, 1, 2, 3, 4});
  while (!running) std::this_thread::yield();
  std::thread stopper([&] { pool.Stop(); });
  // Stop() has taken effect while task 0 still runs.
  while (!pool.Stopping()) std::this_thread::yield();
  EXPECT_FALSE(pool.Finished(0));
  release = true;  // the running task ends; the queued ones never start
  stopper.join();
  EXPECT_TRUE(pool.Finished(0));
  for (int i = 1; i < 5; ++i) EXPECT_FALSE(pool.Finished(i)) << i;
}

}  // namespace
}  // namespace kelmot
