// File times as DOS date-time words, and the run log's time stamp.
#include <map>
#include <mutex>
#include <string>

#include "platform/windows/win_internal.h"

namespace kelmot::win {

namespace {

// The time-zone rule of one year (its summer-time dates may differ from
// other years'), asked of the system once per year and kept.
bool ZoneOfYear(USHORT year, TIME_ZONE_INFORMATION* zone) {
  // Files of one scan are mostly of a few years: each thread keeps the last
  // year it asked for.
  thread_local USHORT last_year = 0;
  thread_local TIME_ZONE_INFORMATION last_zone{};
  if (last_year == year) {
    *zone = last_zone;
    return true;
  }
  static std::mutex mutex;
  static std::map<USHORT, TIME_ZONE_INFORMATION>* zones =
      new std::map<USHORT, TIME_ZONE_INFORMATION>;
  std::lock_guard<std::mutex> lock(mutex);
  auto found = zones->find(year);
  if (found != zones->end()) {
    *zone = found->second;
    last_year = year;
    last_zone = found->second;
    return true;
  }
  TIME_ZONE_INFORMATION fresh{};
  if (!GetTimeZoneInformationForYear(year, nullptr, &fresh)) return false;
  (*zones)[year] = fresh;
  *zone = fresh;
  last_year = year;
  last_zone = fresh;
  return true;
}

}  // namespace

// Local time by the rule of the file's own date, as the time of a file shown
// in a folder window: a file written in winter keeps its DOS time when the
// clocks go forward in spring (the classic conversion, FileTimeToLocalFileTime,
// applies today's offset to every date, so every file would look changed twice
// a year).
int32_t DosTimeOf(const FILETIME& utc) {
  SYSTEMTIME universal{};
  if (!FileTimeToSystemTime(&utc, &universal)) {
    // Beyond the year 30827: only the far end of the range gets here.
    return DosTime(9999, 12, 31, 23, 59, 59);
  }
  if (universal.wYear < 1979) return DosTime(1980, 1, 1, 0, 0, 0);
  if (universal.wYear > 2108) return DosTime(9999, 12, 31, 23, 59, 59);
  SYSTEMTIME local{};
  TIME_ZONE_INFORMATION zone{};
  bool converted = ZoneOfYear(universal.wYear, &zone) &&
                   SystemTimeToTzSpecificLocalTime(&zone, &universal, &local);
  if (!converted && !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) {
    local = universal;
  }
  return DosTime(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond);
}

int64_t ExactTimeOf(int64_t ticks) {
  constexpr int64_t kTicksTo1970 = 116444736000000000;
  constexpr int64_t kMax = INT64_MAX;
  constexpr int64_t kMin = INT64_MIN;
  // ticks is never below 0, so the difference cannot overflow.
  const int64_t since = ticks - kTicksTo1970;
  if (since > kMax / 100) return kMax;
  if (since < kMin / 100) return kMin;
  return since * 100;
}

std::string WindowsPlatform::LogTimestamp() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  wchar_t date[128] = {};
  wchar_t time[128] = {};
  GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &now, nullptr, date, 128);
  std::string stamp = Narrow(date);
  // The first second after midnight shows the date alone.
  if (now.wHour != 0 || now.wMinute != 0 || now.wSecond != 0) {
    GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &now, nullptr, time, 128);
    stamp += ' ';
    stamp += Narrow(time);
  }
  return stamp;
}

}  // namespace kelmot::win

namespace kelmot {

int32_t DosTimeOfExact(int64_t nanoseconds) {
  constexpr int64_t kTicksTo1970 = 116444736000000000;
  int64_t ticks = nanoseconds / 100 - (nanoseconds % 100 < 0 ? 1 : 0) + kTicksTo1970;
  if (ticks < 0) ticks = 0;  // before 1601: clamped to 1980 all the same
  FILETIME t;
  t.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu);
  t.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
  return win::DosTimeOf(t);
}

}  // namespace kelmot
