/*
 * Pins down how a file record packs its fields and how two records are told apart. The first test
 * writes values into exact and classic records and reads them back after changes of the action.
 * The second compares one exact record with a table of variants in both directions, and the third
 * upgrades a classic record in place. No test needs a real file, as each record is built from
 * literal values.
 */
#include "backupset/fileinfo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace kelmot {
namespace {

// Every field an exact record is made of comes back as it went in, at the
// ends of its range, and the action and the flags never touch one another.
TEST(FileinfoTest, ExactRecordsKeepEveryField) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const struct {
    // A time of -1 sets every bit of both 32-bit halves, so it comes back right only if the halves
    // are joined unsigned.
    int64_t time;
    int64_t size;
    uint32_t attr;
    bool has_mode;
    uint32_t mode;
  } cases[] = {
      {0, 0, 0, false, 0},
      {kMin, kMax, 0x3FFF, true, 07777},
      {kMax, int64_t{1} << 40, 0x20, true, 0644},
      {-1, 0xFFFFFFFF, 0x3FFFFFF, false, 0},  // the widest attribute word without bits
      {1600000000123456789, 5, 0x21, true, 0},
  };
  for (const auto& c : cases) {
    fileinfo r = fileinfo::Exact(c.time, c.size, c.attr, c.has_mode, c.mode);
    // The action shares one word with the flags, permission bits and attributes; 15 fills its four
    // bits, right below the exact flag.
    for (uint8_t action : {0, 5, 7, 15}) {
      r.set_action(action);
      EXPECT_TRUE(r.exact());
      EXPECT_EQ(r.exact_time(), c.time);
      EXPECT_EQ(r.size(), c.size);
      // For 1 << 40 the low half is 0, and for 0xFFFFFFFF it is -1 once signed, while size() still
      // gives the full value.
      EXPECT_EQ(r.size_low(), static_cast<int32_t>(static_cast<uint32_t>(c.size)));
      EXPECT_EQ(r.attr(), c.attr);
      // The last row has permission bits that are all zero: mode() gives 0 there as it does
      // without bits, so only this flag tells the two apart.
      EXPECT_EQ(r.has_mode(), c.has_mode);
      EXPECT_EQ(r.mode(), c.mode);
      EXPECT_EQ(r.action(), action);
      EXPECT_TRUE(fileinfo::KeepsAttr(c.attr, c.has_mode));
    }
  }
  // The first values too wide: 32 - 18 leaves 14 attribute bits beside permission bits, 32 - 6
  // leaves 26 without.
  EXPECT_FALSE(fileinfo::KeepsAttr(0x4000, true));
  EXPECT_FALSE(fileinfo::KeepsAttr(0x4000000, false));

  // A classic record keeps its three words whole.
  fileinfo classic(-5, -2147483647 - 1, 0xFFFFFFFFu, 6);
  EXPECT_FALSE(classic.exact());
  EXPECT_EQ(classic.dos_time(), -5);
  EXPECT_EQ(classic.size_low(), -2147483647 - 1);
  EXPECT_EQ(classic.size(), 2147483648);  // the low 32 bits, unsigned
  // All 32 bits fit because a classic record keeps this word in the second half of its time field.
  EXPECT_EQ(classic.attr(), 0xFFFFFFFFu);
  EXPECT_EQ(classic.action(), 6);
  EXPECT_FALSE(classic.has_mode());
}

TEST(FileinfoTest, RecordsCompareOnExactValuesWhenBothHaveThem) {
  constexpr int64_t kT = 1600000000000000000;  // a whole second
  // Adding this leaves the low 32 bits of the size at 10, so only the full size shows the
  // difference.
  constexpr int64_t k4G = int64_t{1} << 32;
  const fileinfo base = fileinfo::Exact(kT, 10, 0x20, true, 0644);
  // Taken from the record, not written as a number, because the DOS word depends on the local time
  // zone.
  const int32_t dos = base.dos_time();
  const struct {
    const char* what;
    fileinfo other;
    bool check_attr;
    Change change;
  } cases[] = {
      {"the same", fileinfo::Exact(kT, 10, 0x20, true, 0644), true, Change::kNone},
      {"a nanosecond later", fileinfo::Exact(kT + 1, 10, 0x20, true, 0644), false, Change::kData},
      {"4 GiB larger", fileinfo::Exact(kT, 10 + k4G, 0x20, true, 0644), false, Change::kData},
      {"other bits", fileinfo::Exact(kT, 10, 0x20, true, 0600), false, Change::kMode},
      {"other bits and read-only", fileinfo::Exact(kT, 10, 0x21, true, 0444), true, Change::kMode},
      {"other attributes", fileinfo::Exact(kT, 10, 0x22, true, 0644), true, Change::kAttr},
      {"attributes not compared", fileinfo::Exact(kT, 10, 0x22, true, 0644), false, Change::kNone},
      {"one side without bits", fileinfo::Exact(kT, 10, 0x20, false, 0), false, Change::kNone},
      // Against a record of an older set file: the classic fields.
      {"classic, the same", fileinfo(dos, 10, 0x20), true, Change::kNone},
      {"classic, within its two seconds", fileinfo(dos, 10, 0x20), false, Change::kNone},
      {"classic, another DOS time", fileinfo(dos + 1, 10, 0x20), false, Change::kData},
      {"classic, another low size", fileinfo(dos, 11, 0x20), false, Change::kData},
      {"classic, other attributes", fileinfo(dos, 10, 0x21), true, Change::kAttr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareRecords(base, c.other, c.check_attr), c.change) << c.what;
    // The result must not depend on which side is classic.
    EXPECT_EQ(CompareRecords(c.other, base, c.check_attr), c.change) << c.what << ", swapped";
  }
  // Within the same two seconds an exact time still orders; a classic one cannot.
  EXPECT_LT(CompareTimes(base, fileinfo::Exact(kT + 1, 10, 0x20, true, 0644)), 0);
  EXPECT_EQ(CompareTimes(fileinfo::Exact(kT + 1, 10, 0x20, true, 0644), fileinfo(dos, 10, 0x20)),
            0);
}

TEST(FileinfoTest, AClassicRecordTakesTheExactFieldsAndKeepsItsAction) {
  fileinfo classic(1, 2, 3, actAttrOnSource);
  const fileinfo exact = fileinfo::Exact(5, 6, 0x20, true, 0640);
  classic.TakeExact(exact);
  EXPECT_TRUE(classic.exact());
  EXPECT_EQ(classic.exact_time(), 5);
  EXPECT_EQ(classic.size(), 6);
  EXPECT_EQ(classic.mode(), 0640u);
  // A plain assignment would bring the other record's action along; TakeExact puts the old four
  // bits back.
  EXPECT_EQ(classic.action(), actAttrOnSource);
}

}  // namespace
}  // namespace kelmot
