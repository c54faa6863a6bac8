// Set file benchmark: loading and saving a set file of 1,000,000 file lines.
//
//   set_file_bench [directory] [lines] [--keep]
//
// Writes a deterministic set file (realistic relative paths, in no particular
// order) into `directory` (default /tmp), then measures, each as the median of
// several runs:
//   - LoadSet of the unsorted file (the keys must be sorted while loading),
//   - LoadSet of the file as the saver writes it (sorted),
//   - SaveSet of the loaded set,
// each as wall-clock time and as the process's CPU time (steadier on a busy
// machine), and the peak resident memory (VmHWM of /proc/self/status) of a
// process that only loads a file; the benchmark runs itself with --peak for
// that; --keep leaves the two set files behind (for a profile of one load:
// set_file_bench --peak load <file>; "save" instead of "load" also saves it
// beside itself). With --pair it also builds what a
// backup of the pair holds: a source list of the same files added in scan
// order (no order), and a copy list (a view) of all of them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "backupset/set_file.h"
#include "platform/platform.h"
#include "run/run_state.h"

namespace {

using kelmot::LoadSet;
using kelmot::SaveSet;
using kelmot::SetFileName;
using kelmot::TheSet;

constexpr int kRuns = 5;

// Peak resident set size of this process in kB.
long PeakKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

uint32_t g_seed = 20240611;
uint32_t Next() {
  g_seed = g_seed * 1664525u + 1013904223u;
  return g_seed >> 8;
}

template <size_t N>
const char* Pick(const char* const (&words)[N]) {
  return words[Next() % N];
}

// Paths like "Documents/Photos 2019/Report 123.txt", one to four folders deep.
std::string MakeKey(long n) {
  static const char* const kTop[] = {"Documents", "Pictures", "Projects", "Music",  "Mail",
                                     "Archive",   "Work",     "Private",  "Source", "Videos"};
  static const char* const kMid[] = {"Photos",  "Invoices", "Reports", "Drafts", "Old",
                                     "Letters", "Scans",    "Backup",  "Notes",  "Travel"};
  static const char* const kName[] = {"Report", "IMG_", "notes", "Budget", "letter",
                                      "scan",   "DSC",  "Plan",  "readme", "Track"};
  static const char* const kExt[] = {".txt", ".jpg", ".pdf", ".docx", ".xlsx",
                                     ".mp3", ".png", ".cc",  ".h",    ".eml"};
  std::string key = Pick(kTop);
  int depth = static_cast<int>(Next() % 4);
  for (int d = 0; d < depth; ++d) {
    key += '/';
    key += Pick(kMid);
    key += ' ';
    key += std::to_string(2000 + Next() % 25);
  }
  key += '/';
  key += Pick(kName);
  key += ' ';
  key += std::to_string(n);  // unique
  key += Pick(kExt);
  return key;
}

bool Generate(const std::string& path, long lines) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::string out =
      "[List0]\r\n*source=/home/user/\r\n*destination=/mnt/backup/user/\r\n"
      "*adestination=\r\n";
  for (long n = 0; n < lines; ++n) {
    // The fields a file line holds: the DOS word, the size's low bits, the
    // attribute word, the exact time, the size and the permission bits.
    const int64_t time_ns = int64_t{1300000000} * 1000000000 +
                            static_cast<int64_t>(Next()) * 100000000 + Next() % 1000000;
    const long size = static_cast<long>(Next() % 5000000);
    out += MakeKey(n);
    out += " | ";
    out += std::to_string(kelmot::DosTimeOfExact(time_ns));
    out += " | ";
    out += std::to_string(size);
    out += " | 32 | ";
    out += std::to_string(time_ns);
    out += " | ";
    out += std::to_string(size);
    out += " | 0644\r\n";
    if (out.size() > (1 << 20)) {
      std::fwrite(out.data(), 1, out.size(), f);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), f);
  return std::fclose(f) == 0;
}

long FileSize(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  return static_cast<long>(f.tellg());
}

struct Timing {
  double wall;
  double cpu;
};

template <typename F>
Timing Median(F&& run) {
  std::vector<double> wall;
  std::vector<double> cpu;
  for (int i = 0; i < kRuns; ++i) {
    auto start = std::chrono::steady_clock::now();
    std::clock_t start_cpu = std::clock();
    run();
    cpu.push_back(static_cast<double>(std::clock() - start_cpu) / CLOCKS_PER_SEC);
    wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

// What a backup of pair 0 adds to the loaded destination list: the source
// scan's list (same files, in no order) and a copy list naming every file.
int BuildPairLists() {
  kelmot::tslot1& pair = TheSet.Pair(0);
  kelmot::filerec& dst = *pair.dstfiles;
  pair.srcfiles = std::make_unique<kelmot::filerec>();
  kelmot::filerec& src = *pair.srcfiles;
  int count = dst.Count();
  long step = 7919;  // a prime: visits every index once, in a scattered order
  for (long i = 0, at = 0; i < count; ++i, at = (at + step) % count) {
    int index = static_cast<int>(at);
    src.Add(dst.Key(index), src.NewRecord(*dst.Record(index)));
  }
  pair.copylist = std::make_unique<kelmot::filerec>(kelmot::filerec::kView);
  for (int i = 0; i < src.Count(); ++i) {
    if (dst.Find(src.Key(i)) != nullptr) pair.copylist->Add(src.Key(i), src.Record(i));
  }
  return pair.copylist->Count();
}

int Entries() {
  int total = 0;
  for (int i = 0; i < TheSet.Count(); ++i) {
    if (TheSet.Pair(i).dstfiles) total += TheSet.Pair(i).dstfiles->Count();
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  kelmot::ShowErrors = false;
  if (argc == 4 && std::string(argv[1]) == "--peak") {
    long before = PeakKb();
    SetFileName = argv[3];
    LoadSet();
    if (std::string(argv[2]) == "pair") BuildPairLists();
    if (std::string(argv[2]) == "save") {  // for a profile of one save
      SetFileName = std::string(argv[3]) + ".saved";
      auto start = std::chrono::steady_clock::now();
      std::clock_t start_cpu = std::clock();
      SaveSet();
      std::fprintf(stderr, "SaveSet: %.3f s, CPU %.3f s\n",
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                   static_cast<double>(std::clock() - start_cpu) / CLOCKS_PER_SEC);
    }
    int entries = Entries();  // sorts what is still unsorted
    std::printf("%ld %ld %d\n", before, PeakKb(), entries);
    return 0;
  }
  std::string dir = argc > 1 ? argv[1] : "/tmp";
  long lines = argc > 2 ? std::atol(argv[2]) : 1000000;
  std::string unsorted = dir + "/set_file_bench_unsorted.kvt";
  std::string sorted = dir + "/set_file_bench_sorted.kvt";

  if (!Generate(unsorted, lines)) {
    std::fprintf(stderr, "cannot write %s\n", unsorted.c_str());
    return 1;
  }
  SetFileName = unsorted;
  LoadSet();
  SetFileName = sorted;
  SaveSet();
  std::printf("set file: %ld lines, %.1f MB\n", lines, FileSize(sorted) / 1e6);

  // Each load includes the sort of keys that came in no order (the first
  // lookup or index operation would do it otherwise).
  Timing load_unsorted = Median([&] {
    SetFileName = unsorted;
    LoadSet();
    Entries();
  });
  Timing load_sorted = Median([&] {
    SetFileName = sorted;
    LoadSet();
    Entries();
  });
  int entries = Entries();
  Timing save = Median([&] {
    SetFileName = sorted;
    SaveSet();
  });
  TheSet.Clear();

  std::printf("median of %d runs      wall      CPU\n", kRuns);
  std::printf("LoadSet, unsorted:  %6.3f s  %6.3f s\n", load_unsorted.wall, load_unsorted.cpu);
  std::printf("LoadSet, saved:     %6.3f s  %6.3f s  (%d entries)\n", load_sorted.wall,
              load_sorted.cpu, entries);
  std::printf("SaveSet:            %6.3f s  %6.3f s\n", save.wall, save.cpu);

  struct Peak {
    const char* what;
    const char* mode;
    const std::string& file;
  } peaks[] = {
      {"loading the saved file", "load", sorted},
      {"loading the unsorted file", "load", unsorted},
      {"saved file + source list + copy list", "pair", sorted},
  };
  for (const Peak& p : peaks) {
    std::string command = std::string(argv[0]) + " --peak " + p.mode + " " + p.file;
    std::FILE* child = popen(command.c_str(), "r");
    long before = 0;
    long peak = 0;
    int count = 0;
    if (child == nullptr || std::fscanf(child, "%ld %ld %d", &before, &peak, &count) != 3) {
      std::fprintf(stderr, "cannot run %s\n", command.c_str());
      return 1;
    }
    pclose(child);
    std::printf("peak RSS, %s: %.1f MB (%.1f MB at start; %.0f bytes per file)\n", p.what,
                peak / 1024.0, before / 1024.0, (peak - before) * 1024.0 / count);
  }
  if (argc > 3 && std::string(argv[3]) == "--keep") return 0;
  std::remove(unsorted.c_str());
  std::remove(sorted.c_str());
  return 0;
}
