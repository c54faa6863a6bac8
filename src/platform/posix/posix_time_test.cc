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

// The cache a save converts exact times with answers what the listing's
// conversion answers, across summer-time changes (of a zone with them at
// half hours too), the ends of the DOS range and odd seconds.
TEST(PosixTimeTest, TheDosTimeCacheAnswersAsTheConversion) {
  for (const char* zone : {"UTC", "CET-1CEST,M3.5.0,M10.5.0/3",
                           "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", "<-0330>3:30"}) {
    ScopedTimeZone scope(zone);
    DosTimeCache cache;
    uint64_t seed = 5;
    auto check = [&](int64_t ns) {
      ASSERT_EQ(cache.Of(ns), DosTimeOfExact(ns)) << zone << " " << ns;
    };
    for (int i = 0; i < 20000; ++i) {
      seed = seed * 6364136223846793005u + 1442695040888963407u;
      // 1960 .. 2130, in steps of a little over a second.
      check((static_cast<int64_t>(seed >> 33) % 5400000000 - 315000000) * 1000000000 + 1);
    }
    // Both sides of every change of the year 2024, to the second.
    for (int64_t s = 1704067200; s < 1735689600; s += 1799) {
      for (int64_t d = -2; d <= 2; ++d) check((s + d) * 1000000000 - 1);
    }
    check(std::numeric_limits<int64_t>::min());
    check(std::numeric_limits<int64_t>::max());
    check(315532800LL * 1000000000);
    check(4354819199LL * 1000000000);
  }
}

}  // namespace
}  // namespace kelmot::posix
