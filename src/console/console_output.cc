// Console output: everything goes to standard output through one buffer.
//
// The scan prints a progress line for every directory entry, so writing each
// piece at once would cost a system call per file. Text is collected instead and
// written by a small flusher thread at most ~100 ms after it arrived, before any
// key is read, when the buffer grows large, and at exit.
//
// Progress text is not collected: only the latest one is kept, and it is drawn
// after the collected lines when they are written, on a terminal only. The
// first progress text after a whole line, or one that comes when none was drawn
// for a while, is drawn at once, so that a short step is seen too; the rest of
// a burst waits for the flusher.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "console/console.h"
#include "console/console_os.h"

namespace kelmot {

namespace {

constexpr size_t kFlushAtSize = 64 * 1024;
constexpr auto kFlushDelay = std::chrono::milliseconds(100);
constexpr std::string_view kClearToEnd = "\x1b[K";

// Never destroyed: the flusher thread and exit-time flushes may use it while
// static objects are being torn down.
struct OutputState {
  std::mutex mu;
  std::condition_variable cv;
  std::string buffer;
  bool flusher_started = false;
  std::string* capture = nullptr;
  int terminal = -1;              // standard output is a terminal; -1 not known yet
  bool dumb = false;              // a terminal without the clear-to-end-of-line code
  bool utf8 = true;               // the terminal takes UTF-8, else one byte a character
  std::string progress;           // the latest progress text
  size_t progress_head = 0;       // its bytes that are never elided
  bool progress_pending = false;  // `progress` waits to be drawn
  bool progress_shown = false;    // a progress line is on the screen
  std::chrono::steady_clock::time_point last_draw;  // of a progress line
};

OutputState& State() {
  static OutputState* state = new OutputState;
  return *state;
}

// In a single-byte code page (a Windows console's) every byte is a character.
bool IsContinuationByte(char c, bool utf8) {
  return utf8 && (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

size_t Columns(std::string_view text, bool utf8) {
  size_t columns = 0;
  for (char c : text) columns += IsContinuationByte(c, utf8) ? 0 : 1;
  return columns;
}

// The byte length of the first `columns` characters of `text`.
size_t BytesOfFirst(std::string_view text, size_t columns, bool utf8) {
  size_t i = 0;
  for (size_t seen = 0; i < text.size(); ++i) {
    if (!IsContinuationByte(text[i], utf8) && seen++ == columns) break;
  }
  return i;
}

// The byte offset where the last `columns` characters of `text` begin.
size_t StartOfLast(std::string_view text, size_t columns, bool utf8) {
  size_t i = text.size();
  for (size_t seen = 0; i > 0 && seen < columns;) {
    --i;
    if (!IsContinuationByte(text[i], utf8)) ++seen;
  }
  return i;
}

bool IsTerminalLocked(OutputState& s) {
  if (s.terminal < 0) {
    s.terminal = OsOutputIsTerminal() ? 1 : 0;
    s.dumb = s.terminal == 1 && !OsOutputClearsToEnd();
    s.utf8 = s.terminal != 1 || OsOutputIsUtf8();
  }
  return s.terminal == 1;
}

// Asked at every drawing, so that a resized window is followed.
size_t TerminalColumns() {
  size_t columns = OsOutputColumns();
  return columns < 2 ? 80 : columns;
}

// Clears the screen line from the start of `line`, which stops one column
// short of the width (a full line makes some terminals wrap).
std::string DrawLine(const OutputState& s, std::string_view line, size_t width) {
  std::string out = "\r";
  out.append(line);
  if (s.dumb) {
    out.append(width - Columns(line, s.utf8), ' ');
  } else {
    out.append(kClearToEnd);
  }
  return out;
}

void FlushLocked(OutputState& s) {
  if (s.progress_pending) {
    size_t width = TerminalColumns() - 1;
    s.buffer += DrawLine(s, FitToColumns(s.progress, s.progress_head, width, s.utf8), width);
    s.progress_pending = false;
    s.progress_shown = true;
    s.last_draw = std::chrono::steady_clock::now();
  }
  if (s.buffer.empty()) return;
  OsWriteOutput(s.buffer);
  s.buffer.clear();
}

// Before a whole line: a progress line on the screen is cleared for it, and a
// progress text not drawn yet is out of date.
void EndProgressLocked(OutputState& s) {
  s.progress_pending = false;
  if (!s.progress_shown) return;
  s.buffer += DrawLine(s, "", TerminalColumns() - 1);
  s.buffer += '\r';
  s.progress_shown = false;
}

void FlusherLoop() {
  OutputState& s = State();
  std::unique_lock<std::mutex> lock(s.mu);
  for (;;) {
    s.cv.wait(lock, [&s] { return !s.buffer.empty() || s.progress_pending; });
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

// Makes sure the flusher runs and knows that there is something to write.
void WakeFlusherLocked(OutputState& s, bool was_idle) {
  if (!s.flusher_started) {
    s.flusher_started = true;
    std::atexit(FlushAtExit);
    std::thread(FlusherLoop).detach();
  } else if (was_idle) {
    s.cv.notify_one();
  }
}

void Append(std::string_view text) {
  OutputState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.capture != nullptr) {
    s.capture->append(text);
    return;
  }
  EndProgressLocked(s);
  bool was_idle = s.buffer.empty();
  s.buffer.append(text);
  if (s.buffer.size() >= kFlushAtSize) {
    FlushLocked(s);
    return;
  }
  WakeFlusherLocked(s, was_idle);
}

}  // namespace

std::string FitToColumns(std::string_view text, size_t fixed_head, size_t columns, bool utf8) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (Columns(text, utf8) <= columns) return std::string(text);
  fixed_head = std::min(fixed_head, text.size());
  std::string_view head = text.substr(0, fixed_head);
  std::string_view rest = text.substr(fixed_head);
  constexpr std::string_view kEllipsis = "...";
  size_t head_columns = Columns(head, utf8);
  if (head_columns + kEllipsis.size() >= columns) {
    // Not even the fixed part fits with a mark: its start is all there is room for.
    return std::string(text.substr(0, BytesOfFirst(text, columns, utf8)));
  }
  size_t room = columns - head_columns - kEllipsis.size();
  size_t front = room / 2;
  size_t back = room - front;
  std::string out(head);
  out.append(rest.substr(0, BytesOfFirst(rest, front, utf8)));
  out.append(kEllipsis);
  out.append(rest.substr(StartOfLast(rest, back, utf8)));
  return out;
}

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

void ConsoleProgress(std::string_view text, size_t fixed_head) {
  OutputState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.capture != nullptr) {
    s.capture->append(text);
    return;
  }
  if (!IsTerminalLocked(s)) return;
  if (!text.empty() && text.front() == '\r') {
    text.remove_prefix(1);
    fixed_head = fixed_head > 0 ? fixed_head - 1 : 0;
  }
  bool was_idle = s.buffer.empty() && !s.progress_pending;
  s.progress.assign(text);
  s.progress_head = fixed_head;
  s.progress_pending = true;
  if (!s.progress_shown || std::chrono::steady_clock::now() - s.last_draw >= kFlushDelay) {
    FlushLocked(s);
    return;
  }
  WakeFlusherLocked(s, was_idle);
}

void ConsoleProgressEnd() {
  OutputState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.capture != nullptr) return;
  EndProgressLocked(s);
  FlushLocked(s);
}

bool ConsoleShowsProgress() {
  OutputState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.capture == nullptr && IsTerminalLocked(s);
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
