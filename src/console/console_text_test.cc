#include "console/console_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kelmot {
namespace {

TEST(ShowControlCharactersTest, ControlCharactersAreShownEscaped) {
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {"plain/Ä.txt", "plain/Ä.txt"},
      {"a\x1b[31mred", "a\\x1b[31mred"},
      {std::string("cut\0here", 8), "cut"},
      {"tab\there\r\nbell\a del\x7f", "tab\\x09here\\x0d\\x0abell\\x07 del\\x7f"},
      {"csi \xC2\x9B"
       "2J, nbsp \xC2\xA0",
       "csi \\xc2\\x9b2J, nbsp \xC2\xA0"},  // C1 in UTF-8
      {"end \xC2", "end \xC2"},
      // Bytes outside UTF-8: C1 bytes are shown, others kept; within a valid
      // sequence a byte of that range is kept.
      {"raw \x9B"
       "2J \x80\x9F\xA0\xFF caf\xE9",
       "raw \\x9b2J \\x80\\x9f\xA0\xFF caf\xE9"},
      {"\xC4\x80 \xE2\x80\x9B \xF0\x9F\x98\x80", "\xC4\x80 \xE2\x80\x9B \xF0\x9F\x98\x80"},
      {"cut \xE2\x80", "cut \xE2\\x80"},
      {"overlong \xC0\x9B", "overlong \xC0\\x9b"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShowControlCharacters(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace kelmot
