// The least work any tool must do to learn every file's size and time in a
// tree: list each folder (getdents64) and stat each file in it (fstatat), on
// N threads, and nothing else: no names kept, no order, no output but a
// count. A no-change backup or a compare-only scan cannot take less kernel
// time than this, so its run time on the same cores shows how far a scan is
// from what the machine allows.
//
//   list_floor DIRECTORY [THREADS]     (THREADS: default, the machine's cores)
//
// Prints "<files> files, <bytes> bytes, <folders> folders". Linux only; built
// by the benchmark script (and with -DKELMOT_BENCHMARKS=ON), not by the
// program's own build.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Folders waiting to be listed, shared by the threads; the walk ends when
// none is waiting and no thread is listing one (which could add more).
struct Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::vector<std::string> folders;
  int busy = 0;
};

struct Totals {
  uint64_t files = 0;
  uint64_t bytes = 0;
  uint64_t folders = 0;
};

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Lists `folder`, stats its files, and adds its subfolders to `found`.
void ListFolder(const std::string& folder, std::vector<std::string>* found, Totals* totals) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "list_floor: cannot open %s: %s\n", folder.c_str(), std::strerror(errno));
    return;
  }
  ++totals->folders;
  // The buffer size kelmot's own listing uses.
  constexpr size_t kBuffer = 32 * 1024;
  alignas(dirent64) char buffer[kBuffer];
  for (;;) {
    const ssize_t got = getdents64(fd, buffer, kBuffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      if (IsDotOrDotDot(entry->d_name)) continue;
      unsigned char type = entry->d_type;
      struct stat st;
      if (type != DT_DIR) {
        if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) type = DT_DIR;
      }
      if (type == DT_DIR) {
        found->push_back(folder + "/" + entry->d_name);
      } else {
        ++totals->files;
        totals->bytes += static_cast<uint64_t>(st.st_size);
      }
    }
  }
  close(fd);
}

void Work(Queue* queue, Totals* totals) {
  std::vector<std::string> found;
  std::unique_lock<std::mutex> lock(queue->mutex);
  for (;;) {
    queue->ready.wait(lock, [&] { return !queue->folders.empty() || queue->busy == 0; });
    if (queue->folders.empty()) return;
    std::string folder = std::move(queue->folders.back());
    queue->folders.pop_back();
    ++queue->busy;
    lock.unlock();
    found.clear();
    ListFolder(folder, &found, totals);
    lock.lock();
    --queue->busy;
    for (std::string& f : found) queue->folders.push_back(std::move(f));
    queue->ready.notify_all();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: list_floor DIRECTORY [THREADS]\n");
    return 2;
  }
  unsigned threads = std::thread::hardware_concurrency();
  if (argc == 3) threads = static_cast<unsigned>(std::atoi(argv[2]));
  if (threads == 0) threads = 1;
  Queue queue;
  queue.folders.emplace_back(argv[1]);
  std::vector<Totals> totals(threads);
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back(Work, &queue, &totals[i]);
  Work(&queue, &totals[0]);
  for (std::thread& t : pool) t.join();
  Totals sum;
  for (const Totals& t : totals) {
    sum.files += t.files;
    sum.bytes += t.bytes;
    sum.folders += t.folders;
  }
  std::printf("%llu files, %llu bytes, %llu folders\n", static_cast<unsigned long long>(sum.files),
              static_cast<unsigned long long>(sum.bytes),
              static_cast<unsigned long long>(sum.folders));
  return 0;
}
