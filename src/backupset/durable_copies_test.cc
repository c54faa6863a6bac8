// The set file never records a copy that a crash of the machine could lose:
// whole runs on a model of the page cache (FaultPlatform::ModelPageCache),
// with the disk as a crash would leave it looked at before every call the run
// makes and after its end.
#include "backupset/durable_copies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backupset/backupset.h"
#include "backupset/set_file.h"
#include "driver/driver.h"
#include "driver/driver_test_fixture.h"
#include "run/run_state.h"

namespace kelmot {
namespace {

using test::DiskImage;
using test::FaultOp;

class DurableCopiesTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    // Checkpoints as often as the program allows; one thread, so that the
    // calls come in one order.
    Write("kelmot.ini", "[COMMON]\r\nVersion=x\r\nLogLevel=0\r\nThreads=1\r\nCheckpoint=0\r\n");
    MakeDir("disk/src");
    MakeDir("disk/dst");
    Write("disk/set.kvt", "[List0]\r\n*source=" + Path("disk/src") + test::kSeparator +
                              "\r\n*destination=" + Path("disk/dst") + test::kSeparator +
                              "\r\n*adestination=\r\n");
  }

  int Run(const std::string& command) {
    std::vector<std::string> args = {"kelmot", command, Path("disk/set.kvt"),
                                     "/I:" + Path("kelmot.ini")};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    return RunMain(static_cast<int>(argv.size()), argv.data());
  }

  // Runs the command on the model and returns every different disk a crash
  // could have left: before each call of the run that can change something,
  // and after its end.
  std::vector<DiskImage> RunAndCrash(const std::string& command) {
    platform_.ClearRecords();
    platform_.ModelPageCache(Path("disk"));
    std::vector<DiskImage> disks;
    std::mutex mutex;  // the scan lists folders on several threads
    auto note = [&] {
      std::lock_guard<std::mutex> lock(mutex);
      DiskImage disk = platform_.DiskAfterCrash();
      if (disks.empty() || !(disks.back() == disk)) disks.push_back(std::move(disk));
    };
    // A checkpoint comes once ten times the last save's duration has passed:
    // the first copy after a save waits that long, so that the next entry
    // is preceded by a checkpoint.
    using Clock = std::chrono::steady_clock;
    Clock::time_point save_start{};
    bool saving = false;
    platform_.BeforeCall([&](FaultOp op, const std::string&) {
      note();
      // The flush before a save runs on a thread of its own while the save
      // begins: both come here.
      Clock::duration wait{};
      {
        std::lock_guard<std::mutex> lock(mutex);
        if ((op == FaultOp::kSync || op == FaultOp::kNewAtomicFile) && !saving) {
          saving = true;
          save_start = Clock::now();
        }
        if (op == FaultOp::kCopyFile && saving) {
          saving = false;
          wait = std::min<Clock::duration>(
              15 * (Clock::now() - save_start) + std::chrono::milliseconds(5),
              std::chrono::seconds(3));
        }
      }
      if (wait > Clock::duration::zero()) std::this_thread::sleep_for(wait);
    });
    EXPECT_EQ(Run(command), 0) << console_;
    platform_.ClearFaults();
    note();
    return disks;
  }

  // Puts `disk` in place and checks every file the set file there records:
  // present with the recorded time and size, and (on both sides for a
  // synchronization) with the bytes of the file it copies. Returns the number
  // of records.
  using Records = std::map<std::string, std::pair<int32_t, int32_t>>;  // key: time, size

  // The records of the set file on disk now.
  Records LoadRecords() {
    ResetRunState();
    SetFileName = Path("disk/set.kvt");
    LoadSet();
    Records records;
    for (int n = 0; n < TheSet.Count(); ++n) {
      filerec* list = TheSet.Pair(n).dstfiles.get();
      for (int i = 0; list != nullptr && i < list->Count(); ++i) {
        records[std::string(list->Key(i))] = {list->Record(i)->dos_time(),
                                              list->Record(i)->size_low()};
      }
    }
    TheSet.Clear();
    return records;
  }

  // Puts `disk` in place and checks every file the set file there records,
  // unless the record is one of `before` (made by an earlier run, and since
  // then the files may have changed): present with the recorded time and size,
  // and (on both sides for a synchronization) with the bytes of the file it
  // copies. Returns the number of records.
  int CheckRecords(const DiskImage& disk, const Records& before, bool both_sides) {
    platform_.RestoreDisk(disk);
    const Records records = LoadRecords();
    for (const auto& [key, record] : records) {
      auto old = before.find(key);
      if (old != before.end() && old->second == record) continue;
      for (const char* side : {"src/", "dst/"}) {
        if (!both_sides && side[0] == 's') continue;
        FileData data;
        const std::string path = Path(std::string("disk/") + side + key);
        if (Sys().GetFileData(path, &data) != 0) {
          ADD_FAILURE() << "recorded, lost: " << path;
          continue;
        }
        EXPECT_EQ(data.time, record.first) << path;
        EXPECT_EQ(data.size, record.second) << path;
      }
      auto src = disk.files.find("src/" + key);
      auto dst = disk.files.find("dst/" + key);
      if (src == disk.files.end() || dst == disk.files.end()) continue;  // reported above
      EXPECT_EQ(src->second.data, dst->second.data) << "recorded, damaged: " << key;
    }
    return static_cast<int>(records.size());
  }

  // Sets a file's modification time, seconds from now, so that a rewrite is
  // seen as one.
  void Age(const std::string& name, int seconds) {
    const auto path = test::FsPath(Path(name));
    std::filesystem::last_write_time(
        path, std::filesystem::last_write_time(path) + std::chrono::seconds(seconds));
  }
};

TEST_F(DurableCopiesTest, NoCrashLeavesARecordOfACopyThatIsNotOnDisk) {
  Write("disk/src/a.txt", "alpha");
  Write("disk/src/sub/b.txt", std::string(5000, 'b'));
  Write("disk/src/sub/deep/c.bin", std::string(200000, 'c'));
  Write("disk/src/d.txt", "delta");
  Write("disk/src/e.txt", "echo");

  struct Step {
    const char* name;
    const char* command;
    std::function<void()> change;  // made, and on disk, before the run
    bool both_sides;
    int records;  // after the run
  };
  const Step steps[] = {
      {"first backup", "B", [] {}, false, 5},
      {"backup of changes", "B",
       [this] {
         Write("disk/src/a.txt", "alpha, longer now");
         Age("disk/src/a.txt", -3600);
         Write("disk/src/sub/f.txt", "foxtrot");
         Remove("disk/src/d.txt");
       },
       false, 6},
      // With a stored list the destination is not listed again: files only
      // there are the recorded ones missing on the source, copied back.
      {"synchronization both ways", "S",
       [this] {
         Write("kelmot.ini",
               "[COMMON]\r\nVersion=x\r\nLogLevel=0\r\nThreads=1\r\n"
               "Checkpoint=0\r\nExistFile=3\r\n");
         Remove("disk/src/e.txt");
         Remove("disk/src/sub/b.txt");
         Write("disk/src/h.txt", "hotel");
       },
       true, 7},
  };
  size_t mid_run_saves = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    const Records before = LoadRecords();
    const std::vector<DiskImage> disks = RunAndCrash(step.command);
    const DiskImage end = platform_.DiskAfterCrash();
    // Every save that came after copies was preceded by a sync.
    EXPECT_GE(platform_.syncs().size(), 1u);
    mid_run_saves += platform_.committed().size() - 2;  // but the first and the last
    // The disk the run left is put aside whole while each crash's image is
    // checked in its place, then comes back: a rename keeps every time
    // exactly, a rewrite would not everywhere, and the next step's sync
    // compares the destination with its list.
    const std::string disk = Path("disk"), kept = Path("disk-kept");
    std::filesystem::rename(test::FsPath(disk), test::FsPath(kept));
    std::filesystem::create_directory(test::FsPath(disk));
    for (size_t k = 0; k < disks.size(); ++k) {
      SCOPED_TRACE("crash " + std::to_string(k));
      CheckRecords(disks[k], before, step.both_sides);
    }
    test::RemoveTree(disk);
    std::filesystem::rename(test::FsPath(kept), test::FsPath(disk));
    EXPECT_EQ(CheckRecords(end, before, step.both_sides), step.records);
  }
  // Checkpoints came between copies (the first one of a run comes before
  // any copy, the last save at its end).
  EXPECT_GE(mid_run_saves, 1u);
}

TEST_F(DurableCopiesTest, AFailedSyncIsReportedAndTheCopiesAreNotRecorded) {
  Write("disk/src/a.txt", "alpha");
  Write("disk/src/b.txt", "bravo");
  platform_.Inject({.op = FaultOp::kSync, .error = platform_.Code(ErrorKind::kAccessDenied)});
  EXPECT_EQ(Run("B"), 2);
  EXPECT_NE(console_.find("error flush " + Path("disk/dst") + test::kSeparator + " ("),
            std::string::npos)
      << console_;
  // No save came after the failure: the set file is as it was.
  EXPECT_EQ(Read("disk/set.kvt"), "[List0]\r\n*source=" + Path("disk/src") + test::kSeparator +
                                      "\r\n*destination=" + Path("disk/dst") + test::kSeparator +
                                      "\r\n*adestination=\r\n");
  // The next run, with the disk mended, copies and records them.
  platform_.ClearFaults();
  console_.clear();
  EXPECT_EQ(Run("B"), 0) << console_;
  EXPECT_NE(Read("disk/set.kvt").find("b.txt | "), std::string::npos);
}

}  // namespace
}  // namespace kelmot
