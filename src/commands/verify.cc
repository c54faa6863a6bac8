// The Verify command (V): compares each pair's destination as it is with its
// stored list (presence, size, time, and attributes with CheckAttr), and with
// /r also reads every file and compares its bytes with the source's. Changes
// nothing.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apply/copier.h"
#include "backupset/filerec.h"
#include "commands/commands.h"
#include "console/console.h"
#include "console/copy_meter.h"
#include "platform/platform.h"
#include "run/run_log.h"
#include "run/run_state.h"
#include "scan/compare.h"
#include "scan/search.h"
#include "scan/tree_map.h"

namespace kelmot {

namespace {

// What a record says of its file, for a line naming a difference: the exact
// time (nanoseconds) or the DOS time word, the size, the attribute word and
// the permission bits where the record has them.
std::string Describe(const fileinfo& record) {
  std::string text =
      "time " + std::to_string(record.exact() ? record.exact_time() : int64_t{record.dos_time()});
  text += " size " + std::to_string(record.size()) + " attributes " + std::to_string(record.attr());
  if (record.has_mode()) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", record.mode());
    text += " mode " + std::string(mode);
  }
  return text;
}

// One file whose bytes are compared with its source's.
struct ContentCheck {
  std::string source;  // full paths
  std::string destination;
  int64_t size = 0;
  // The outcome, written by the worker that took it.
  bool differs = false;
  int error = 0;
  std::string error_path;
};

constexpr size_t kChunk = size_t{1} << 20;

// Reads up to `n` bytes, in as many reads as it takes: fewer only at the end
// of the file. -1 with *error set on failure.
long ReadFull(SequentialFile& file, char* buf, size_t n, int* error) {
  size_t got = 0;
  while (got < n) {
    long part = file.Read(buf + got, n - got, error);
    if (part < 0) return -1;
    if (part == 0) break;
    got += static_cast<size_t>(part);
  }
  return static_cast<long>(got);
}

// Reads both files to their ends and compares them chunk by chunk.
void CompareContent(ContentCheck& check, std::vector<char>& a, std::vector<char>& b,
                    std::atomic<int64_t>* done) {
  Platform& sys = Sys();
  int error = 0;
  std::unique_ptr<SequentialFile> files[2];
  const std::string* paths[2] = {&check.source, &check.destination};
  for (int i = 0; i < 2; ++i) {
    files[i] = sys.OpenRead(*paths[i], &error);
    if (!files[i]) {
      check.error = error;
      check.error_path = *paths[i];
      return;
    }
  }
  while (true) {
    const long got_a = ReadFull(*files[0], a.data(), kChunk, &error);
    if (got_a < 0) {
      check.error = error;
      check.error_path = check.source;
      return;
    }
    // At the source's end one byte more of the destination tells a longer file.
    const long got_b =
        ReadFull(*files[1], b.data(), got_a == 0 ? 1 : static_cast<size_t>(got_a), &error);
    if (got_b < 0) {
      check.error = error;
      check.error_path = check.destination;
      return;
    }
    done->fetch_add(got_a + got_b, std::memory_order_relaxed);
    if (got_a != got_b || std::memcmp(a.data(), b.data(), static_cast<size_t>(got_a)) != 0) {
      check.differs = true;
      return;
    }
    if (got_a == 0) return;
  }
}

// Compares every check on up to WorkerThreads threads, the main thread
// drawing the progress line meanwhile.
void CompareAll(std::vector<ContentCheck>& checks) {
  int64_t total = 0;
  for (const ContentCheck& check : checks) total += 2 * check.size;
  std::atomic<size_t> next{0};
  std::atomic<int64_t> done{0};
  std::atomic<int> running{0};
  auto work = [&] {
    std::vector<char> a(kChunk), b(kChunk);
    for (size_t i; (i = next.fetch_add(1)) < checks.size();) CompareContent(checks[i], a, b, &done);
    running.fetch_sub(1);
  };
  const int threads =
      std::max<int>(1, std::min<int>(WorkerThreads, static_cast<int>(checks.size())));
  running.store(threads);
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back(work);
  const bool meter = ShowProgress && ConsoleShowsProgress();
  const auto start = std::chrono::steady_clock::now();
  while (running.load() > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!meter) continue;
    const int64_t bytes = done.load(std::memory_order_relaxed);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    size_t head = 0;
    const size_t at = std::min(next.load(), checks.size());
    const std::string name = at > 0 ? checks[at - 1].destination : std::string();
    ConsoleProgress(CopyMeterLine(total > 0 ? bytes * 100 / total : 100, bytes, total, seconds,
                                  ToOem(name), &head),
                    head);
  }
  for (std::thread& thread : pool) thread.join();
  if (meter) ConsoleProgressEnd();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  WriteLog("compared " + std::to_string(checks.size()) + " files, " + std::to_string(done.load()) +
               " bytes read in " + std::to_string(seconds) + " s",
           3);
}

}  // namespace

void DoVerify(bool read_content) {
  int32_t differences = 0;
  int32_t checked = 0;
  auto report = [&differences](const std::string& line) {
    ++differences;
    WriteLog(line, 2);
    ConsoleWriteLine(ToOem(line));
  };
  std::vector<ContentCheck> checks;
  int32_t not_compared = 0;  // sources that changed since the backup
  // The scans leave out what a backup's scans leave out.
  TreeMap trees(&TheSet);
  for (int n = 0; n < TheSet.Count(); ++n) {
    tslot1& pair = TheSet.Pair(n);
    pair.source_filter = trees.SourceFilter(n);
    pair.destination_filter = trees.DestinationFilter(n);
    const std::string root = DestinationRoot(pair);
    if (!Sys().DirectoryExists(root)) {
      report("destination " + root + " is not there");
      continue;
    }
    // The destination as it is.
    if (pair.single) {
      Search(root + NamePart(pair.source), true);
    } else {
      Search(root, false, nullptr, pair.destination_filter.get());
    }
    std::unique_ptr<filerec> found = std::move(CurrentList);
    if (!pair.listed) {
      ConsoleWriteLine(ToOem("pair N" + std::to_string(n + 1) + " " + pair.source +
                             " has no stored list: its destination is taken as it is"));
    }
    filerec& list = pair.listed ? *pair.dstfiles : *found;
    std::unique_ptr<filerec> source;
    if (read_content) {
      Search(pair.source, pair.single != 0, nullptr, pair.source_filter.get());
      source = std::move(CurrentList);
    }
    const std::string source_root = SourceRoot(pair);
    KeyCursor on_disk(*found);
    KeyCursor in_source(source ? *source : *found);
    for (int i = 0; i < list.Count(); ++i) {
      const std::string key(list.Key(i));
      const fileinfo* want = list.Record(i);
      const fileinfo* have = on_disk.Find(key);
      ++checked;
      if (have == nullptr) {
        report("missing " + root + key);
        continue;
      }
      // The destination holds a copy of the listed file, or (after a
      // synchronization copied it back from there) that file itself.
      if (CompareRecords(*have, AsCopied(*want, CheckAttr), CheckAttr) != Change::kNone &&
          CompareRecords(*have, *want, CheckAttr) != Change::kNone) {
        report("differs " + root + key + ": listed " + Describe(*want) + ", found " +
               Describe(*have));
        continue;
      }
      if (!source) continue;
      const fileinfo* original = in_source.Find(key);
      if (original == nullptr || CompareRecords(*original, *want, false) == Change::kData) {
        ++not_compared;  // the source moved on since the backup: nothing to compare with
        continue;
      }
      ContentCheck check;
      check.source = source_root + key;
      check.destination = root + key;
      check.size = want->size();
      checks.push_back(std::move(check));
    }
    // What the destination holds beyond its list (changed by hand, leftovers).
    if (pair.listed) {
      KeyCursor listed(list);
      for (int i = 0; i < found->Count(); ++i) {
        const std::string key(found->Key(i));
        if (listed.Find(key) == nullptr) report("not in the list " + root + key);
      }
    }
  }
  if (!checks.empty()) {
    if (ShowProgress) ConsoleWriteLine("Comparing...");
    CompareAll(checks);
    for (const ContentCheck& check : checks) {
      if (check.error != 0) {
        report("error read " + check.error_path + " (" + std::to_string(check.error) + ") " +
               SystemErrorText(check.error));
      } else if (check.differs) {
        report("content differs " + check.destination + " from " + check.source);
      }
    }
  }
  ConsoleWriteLine("Total:");
  ConsoleWriteLine("   Checked:" + std::to_string(checked));
  if (read_content) {
    ConsoleWriteLine("   Compared:" + std::to_string(checks.size()) +
                     "   not compared (source changed since):" + std::to_string(not_compared));
  }
  ConsoleWriteLine("   Differences:" + std::to_string(differences));
  WriteLog("Verify total: checked " + std::to_string(checked) + "   differences " +
               std::to_string(differences),
           2);
  if (differences > 0) MarkRunFailed();
}

}  // namespace kelmot
