#include "console/copy_meter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "console/console.h"

namespace kelmot {

namespace {

using Clock = std::chrono::steady_clock;

// Chunk reports come far more often than a person can read.
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
// Below this a rate says nothing yet.
constexpr double kEstimateAfterSeconds = 0.5;

struct Meter {
  bool shown = false;  // the run draws the line (standard output is a terminal)
  Clock::time_point start;
  Clock::time_point last_draw;
  int64_t total = 0;
  int64_t base = 0;          // bytes of the files before the current one
  int64_t current_size = 0;  // size of the current file
  int64_t current_done = 0;  // its bytes copied so far
  int64_t percent = 0;
  std::string name;
};

Meter& TheMeter() {
  static Meter meter;
  return meter;
}

void Draw(Meter& m) {
  Clock::time_point now = Clock::now();
  m.last_draw = now;
  double seconds = std::chrono::duration<double>(now - m.start).count();
  size_t head = 0;
  std::string line =
      CopyMeterLine(m.percent, m.base + m.current_done, m.total, seconds, m.name, &head);
  ConsoleProgress(line, head);
}

}  // namespace

std::string HumanBytes(int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, value < 100 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
  return text;
}

std::string HumanDuration(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char text[32];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  }
  return text;
}

std::string CopyMeterLine(int64_t percent, int64_t done, int64_t total, double seconds,
                          std::string_view name, size_t* head) {
  // A file can grow past its scanned size (or be larger than its recorded low
  // 32 bits): the total never shows less than what is done.
  total = std::max(total, done);
  std::string line =
      std::to_string(percent) + "% - " + HumanBytes(done) + " of " + HumanBytes(total);
  if (seconds >= kEstimateAfterSeconds && done > 0) {
    double rate = static_cast<double>(done) / seconds;
    line += ", " + HumanBytes(static_cast<int64_t>(rate)) + "/s, " +
            HumanDuration(static_cast<int64_t>(static_cast<double>(total - done) / rate + 0.5)) +
            " left";
  }
  line += " - ";
  *head = line.size();
  line.append(name);
  return line;
}

void CopyMeterStart(int64_t total_bytes) {
  Meter& m = TheMeter();
  m = Meter();
  m.shown = ConsoleShowsProgress();
  m.start = Clock::now();
  m.total = total_bytes;
}

void CopyMeterFile(int64_t percent, std::string_view name, int64_t size) {
  Meter& m = TheMeter();
  if (!m.shown) return;
  m.base += std::max(m.current_size, m.current_done);
  m.current_size = std::max<int64_t>(size, 0);
  m.current_done = 0;
  m.percent = percent;
  m.name.assign(name);
  Draw(m);
}

void CopyMeterBytes(int64_t copied) {
  Meter& m = TheMeter();
  if (!m.shown) return;
  m.current_done = copied;
  if (Clock::now() - m.last_draw >= kRedrawEvery) Draw(m);
}

}  // namespace kelmot
