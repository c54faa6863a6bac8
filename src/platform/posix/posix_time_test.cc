#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"

namespace kelmot::posix {
namespace {

// Sets TZ for one test and puts the old value back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// The packing written out by hand: year-1980 << 25 | month << 21 | day << 16 |
// hour << 11 | minute << 5 | second / 2.
constexpr uint32_t Pack(int y, int mo, int d, int h, int mi, int s) {
  return (uint32_t(y - 1980) << 25) | (uint32_t(mo) << 21) | (uint32_t(d) << 16) |
         (uint32_t(h) << 11) | (uint32_t(mi) << 5) | uint32_t(s / 2);
}

TEST(PosixTimeTest, PacksAndClampsUtcTimes) {
  ScopedTimeZone utc("UTC");
  constexpr uint32_t kFirst = Pack(1980, 1, 1, 0, 0, 0);
  constexpr uint32_t kLast = Pack(2107, 12, 31, 23, 59, 58);
  const struct {
    time_t seconds;
    uint32_t dos;
  } cases[] = {
      {315532800, kFirst},                          // 1980-01-01 00:00:00
      {315532799, kFirst},                          // a second earlier
      {0, kFirst},                                  // 1970
      {-10000000000, kFirst},                       // 1653
      {1734170493, Pack(2024, 12, 14, 10, 1, 33)},  // odd second rounds down
      {1734170492, Pack(2024, 12, 14, 10, 1, 32)},
      {951782400, Pack(2000, 2, 29, 0, 0, 0)},      // leap day
      {4354819199, kLast},                          // 2107-12-31 23:59:59
      {4354819200, kLast},                          // 2108
      {std::numeric_limits<time_t>::max(), kLast},  // beyond the C library
      {std::numeric_limits<time_t>::min(), kFirst},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<uint32_t>(DosTimeOf(c.seconds)), c.dos) << c.seconds;
  }
  EXPECT_EQ(Pack(2024, 12, 14, 10, 1, 33), 0x598E5030u);
}

TEST(PosixTimeTest, UsesTheOffsetOfTheFilesOwnDate) {
  ScopedTimeZone cet("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(static_cast<uint32_t>(DosTimeOf(1719835200)), Pack(2024, 7, 1, 14, 0, 0));  // summer
  EXPECT_EQ(static_cast<uint32_t>(DosTimeOf(1704110400)), Pack(2024, 1, 1, 13, 0, 0));  // winter
}

}  // namespace
}  // namespace kelmot::posix
