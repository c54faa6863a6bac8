#include "platform/platform.h"

#include "platform/path_rules.h"

namespace kelmot {

namespace {
Platform* g_platform = nullptr;
}  // namespace

Platform& Sys() {
  if (g_platform == nullptr) {
    // Nothing installed yet: the backend CMake chose, alive for the whole process.
    static std::unique_ptr<Platform> fallback = NewDefaultPlatform();
    g_platform = fallback.get();
  }
  return *g_platform;
}

std::unique_ptr<FileLock> Platform::LockFile(const std::string&, bool* busy, int* error) {
  *busy = false;
  *error = ErrorCode(ErrorKind::kNotSupported);
  return nullptr;
}

int Platform::ListDirectoryAt(const std::string& root, const std::string& dir,
                              DirVisitor* visitor) {
  std::string path = root;
  AddSeparator(&path);
  if (!dir.empty()) {
    path += dir;
    AddSeparator(&path);
  }
  return ListDirectory(path, visitor);
}

namespace {

class EntryCounter : public DirVisitor {
 public:
  void OnEntry(std::string_view name, EntryKind, const FileData&) override {
    if (name != "." && name != "..") ++count;
  }
  size_t count = 0;
};

}  // namespace

int Platform::FolderHoldsEntries(const std::string& path, bool* any) {
  EntryCounter counter;
  const int code = ListDirectory(path, &counter);
  *any = counter.count > 0;
  return code;
}

std::string Platform::ResolvedPath(const std::string& path) {
  return path;
}

std::vector<std::string> Platform::ResolvedPaths(const std::vector<std::string>& paths) {
  std::vector<std::string> resolved;
  resolved.reserve(paths.size());
  for (const std::string& path : paths) resolved.push_back(ResolvedPath(path));
  return resolved;
}

int Platform::EntryKindAt(const std::string&, const std::string&, EntryKind*) {
  return ErrorCode(ErrorKind::kNotSupported);
}

int Platform::MoveBelowRoot(const std::string&, const std::string&, const std::string&) {
  return ErrorCode(ErrorKind::kNotSupported);
}

int Platform::RemoveFolderAt(const std::string&, const std::string&) {
  return ErrorCode(ErrorKind::kNotSupported);
}

int Platform::DeleteTreeAt(const std::string&, const std::string&) {
  return ErrorCode(ErrorKind::kNotSupported);
}

void SetPlatform(Platform* platform) {
  g_platform = platform;
}

int PlatformId() {
  return Sys().PlatformId();
}

int32_t DosTime(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1980) return (0 << 25) | (1 << 21) | (1 << 16);  // 1980-01-01 00:00:00
  if (year > 2107) {
    return static_cast<int32_t>((127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) |
                                (59u << 5) | 29u);
  }
  uint32_t date = static_cast<uint32_t>((year - 1980) * 512 + month * 32 + day);
  uint32_t time = static_cast<uint32_t>(hour * 2048 + minute * 32 + second / 2);
  return static_cast<int32_t>((date << 16) | time);
}

namespace {

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* year, unsigned* month, unsigned* day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int64_t>(yoe) + era * 400 + (*month <= 2);
}

// The seconds since 1970 of the local time a DOS word holds.
int64_t DosSeconds(int32_t dos) {
  const uint32_t w = static_cast<uint32_t>(dos);
  const int64_t days = DaysFromCivil((w >> 25) + 1980, (w >> 21) & 15, (w >> 16) & 31);
  return days * 86400 + ((w >> 11) & 31) * 3600 + ((w >> 5) & 63) * 60 + (w & 31) * 2;
}

int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

constexpr int64_t kNano = 1000000000;
constexpr int32_t kFirstDos = (1 << 21) | (1 << 16);  // 1980-01-01 00:00:00

}  // namespace

int32_t DosTimeCache::Of(int64_t nanoseconds) {
  const int64_t seconds = FloorDiv(nanoseconds, kNano);
  // Outside 1970 .. 2128 the DOS word is clamped anyway (or near enough to it
  // that the days are not worth remembering).
  if (seconds < 86400 || seconds > 5000000000) return DosTimeOfExact(nanoseconds);
  const int64_t day = seconds / 86400;
  if (!days_) days_ = std::make_unique<Day[]>(kDays);
  Day& slot = days_[static_cast<size_t>(day) % kDays];
  if (slot.day != static_cast<int32_t>(day)) {
    // The offset at the first and the last even second of the day, and at the
    // first odd one (whose DOS word drops that second): when they agree, and
    // none is clamped to the ends of the DOS range, the day has one offset.
    slot.day = static_cast<int32_t>(day);
    const int64_t first = day * 86400;
    const int64_t last = first + 86398;
    const int32_t a = DosTimeOfExact(first * kNano);
    const int32_t b = DosTimeOfExact(last * kNano);
    const int32_t c = DosTimeOfExact((first + 1) * kNano);
    const int64_t offset = DosSeconds(a) - first;
    const int32_t clamped_high = DosTime(9999, 1, 1, 0, 0, 0);
    slot.uniform = a != kFirstDos && b != clamped_high && DosSeconds(b) - last == offset &&
                   DosSeconds(c) - (first + 1) == offset - 1 && offset > -86400 && offset < 86400;
    slot.offset = static_cast<int32_t>(offset);
  }
  if (!slot.uniform) return DosTimeOfExact(nanoseconds);
  const int64_t local = seconds + slot.offset;
  const int64_t local_day = FloorDiv(local, 86400);
  const int64_t rest = local - local_day * 86400;
  if (local_day != slot.local_day) {
    // The date word of the local day, kept for the next time of that day.
    int64_t year;
    unsigned month, mday;
    CivilFromDays(local_day, &year, &month, &mday);
    if (year < 1980 || year > 2107) return DosTimeOfExact(nanoseconds);
    slot.local_day = static_cast<int32_t>(local_day);
    slot.date_word =
        DosTime(static_cast<int>(year), static_cast<int>(month), static_cast<int>(mday), 0, 0, 0);
  }
  return slot.date_word |
         static_cast<int32_t>(rest / 3600 * 2048 + rest / 60 % 60 * 32 + rest % 60 / 2);
}

}  // namespace kelmot
