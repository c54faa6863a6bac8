/*
 * Checks FormatGeneral15 on both sides of its switch at 10^15.
 */
#include <gtest/gtest.h>

#include "commands/commands.h"

namespace kelmot {
namespace {

// The last value rounds: after 1.23456789012345 comes a 6, so the fifteenth digit goes up from 5
// to 6.
TEST(FormatGeneral15Test, PlainDigitsBelowTenToTheFifteenthScientificAbove) {
  struct Case {
    int64_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {1234567, "1234567"},
      {-5, "-5"},
      {999999999999999LL, "999999999999999"},
      {1000000000000000LL, "1E15"},
      {1500000000000000LL, "1.5E15"},
      {-2250000000000000000LL, "-2.25E18"},
      {1234567890123456789LL, "1.23456789012346E18"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatGeneral15(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace kelmot
