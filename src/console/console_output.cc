// Console output: everything goes to standard output through one buffer.
//
// The scan prints a progress line for every directory entry, so writing each
// piece at once would cost a system call per file. Text is collected instead and
// written by a small flusher thread at most ~100 ms after it arrived, before any
// key is read, when the buffer grows large, and at exit.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "console/console.h"

namespace kelmot {

namespace {

constexpr size_t kFlushAtSize = 64 * 1024;
constexpr auto kFlushDelay = std::chrono::milliseconds(100);

// Never destroyed: the flusher thread and exit-time flushes may use it while
// static objects are being torn down.
struct OutputState {
  std::mutex mu;
  std::condition_variable cv;
  std::string buffer;
  bool flusher_started = false;
  std::string* capture = nullptr;
};

OutputState& State() {
  static OutputState* state = new OutputState;
  return *state;
}

void WriteAll(const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(STDOUT_FILENO, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a closed or broken standard output loses the text
    }
    done += static_cast<size_t>(n);
  }
}

void FlushLocked(OutputState& s) {
  if (s.buffer.empty()) return;
  WriteAll(s.buffer);
  s.buffer.clear();
}

void FlusherLoop() {
  OutputState& s = State();
  std::unique_lock<std::mutex> lock(s.mu);
  for (;;) {
    s.cv.wait(lock, [&s] { return !s.buffer.empty(); });
    // Let a burst of progress lines collect; only the last one needs showing.
    lock.unlock();
    std::this_thread::sleep_for(kFlushDelay);
    lock.lock();
    FlushLocked(s);
  }
}

void FlushAtExit() {
  ConsoleFlush();
}

void Append(std::string_view text) {
  OutputState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.capture != nullptr) {
    s.capture->append(text);
    return;
  }
  bool was_empty = s.buffer.empty();
  s.buffer.append(text);
  if (s.buffer.size() >= kFlushAtSize) {
    FlushLocked(s);
    return;
  }
  if (!s.flusher_started) {
    s.flusher_started = true;
    std::atexit(FlushAtExit);
    std::thread(FlusherLoop).detach();
  } else if (was_empty) {
    s.cv.notify_one();
  }
}

}  // namespace

void ConsoleWrite(std::string_view text) {
  Append(text);
}

void ConsoleWriteLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text);
  line.append("\r\n");
  Append(line);
}

void ConsoleProgress(std::string_view text) {
  Append(text);
}

void ConsoleFlush() {
  OutputState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  FlushLocked(s);
}

void SetConsoleCaptureForTest(std::string* sink) {
  OutputState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  FlushLocked(s);
  s.capture = sink;
}

}  // namespace kelmot
