// File times as DOS date-time words, and the run log's time stamp.
#include <ctime>
#include <limits>
#include <string>

#include "platform/posix/posix_internal.h"

namespace kelmot::posix {

int32_t DosTimeOf(time_t seconds) {
  struct tm local {};
  if (localtime_r(&seconds, &local) == nullptr) {
    // Beyond what the C library can convert: only the far ends of the range get here.
    return seconds < 0 ? DosTime(1980, 1, 1, 0, 0, 0) : DosTime(9999, 12, 31, 23, 59, 59);
  }
  return DosTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                 local.tm_sec);
}

int64_t ExactTimeOf(const timespec& time) {
  constexpr int64_t kNano = 1000000000;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const int64_t seconds = time.tv_sec;
  if (seconds > kMax / kNano - 1) return kMax;
  if (seconds < kMin / kNano + 1) return kMin;
  return seconds * kNano + time.tv_nsec;
}

namespace {

std::string Format(const char* format, const struct tm& local) {
  char buffer[256];
  size_t n = strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

}  // namespace

std::string PosixPlatform::LogTimestamp() {
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  std::string stamp = Format("%x", local);
  // The first second after midnight shows the date alone.
  if (local.tm_hour != 0 || local.tm_min != 0 || local.tm_sec != 0) {
    stamp += ' ';
    stamp += Format("%X", local);
  }
  return stamp;
}

}  // namespace kelmot::posix

namespace kelmot {

int32_t DosTimeOfExact(int64_t nanoseconds) {
  constexpr int64_t kNano = 1000000000;
  int64_t seconds = nanoseconds / kNano - (nanoseconds % kNano < 0 ? 1 : 0);
  return posix::DosTimeOf(static_cast<time_t>(seconds));
}

}  // namespace kelmot
