#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace kelmot {
namespace {

// The terminal shows names in their own encoding: only control characters change.
TEST(PosixToOemTest, KeepsNamesAndEscapesControls) {
  EXPECT_EQ(ToOem("plain/\xC3\x84.txt"), "plain/\xC3\x84.txt");
  EXPECT_EQ(ToOem("bad \xFF byte"), "bad \xFF byte");
  EXPECT_EQ(ToOem(std::string("a\x1b[2J\0b", 7)), "a\\x1b[2J");
}

}  // namespace
}  // namespace kelmot
