#include "backupset/set_file_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelmot {
namespace {

TEST(SetFileEncodingTest, Utf8IsToldFromOtherBytes) {
  struct Case {
    const char* what;
    std::string text;
    bool utf8;
  };
  const Case cases[] = {
      {"ASCII", "plain.txt", true},
      {"two-byte letters", "\xC3\x9C\x62ung \xC3\xA4", true},
      {"three and four bytes", "\xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"code page 1252 umlaut", "\xDC\x62ung", false},
      {"1252 letters that look like a lead byte", "caf\xE9s", false},
      {"a lone continuation byte", "a\x80", false},
      {"a cut sequence at the end", "a\xE2\x82", false},
      {"an overlong slash", "\xC0\xAF", false},
      {"an overlong three-byte form", "\xE0\x80\xAF", false},
      {"a surrogate", "\xED\xA0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsUtf8(c.text), c.utf8) << c.what;
  // Long runs of ASCII are skipped several bytes at a time: a bad or good
  // sequence is still seen at every position after such a run.
  for (size_t ascii = 0; ascii <= 20; ++ascii) {
    const std::string run(ascii, 'a');
    EXPECT_TRUE(IsUtf8(run)) << ascii;
    EXPECT_TRUE(IsUtf8(run + "\xC3\xA4" + run)) << ascii;
    EXPECT_FALSE(IsUtf8(run + "\xE9" + run)) << ascii;
    EXPECT_FALSE(IsUtf8(run + "\xC3\xA4" + run + "\x80")) << ascii;
  }
}

// The form a file is read in, from its lines. (Converting from the code page
// is the Windows backend's; on POSIX a line keeps its bytes.)
TEST(SetFileEncodingTest, TheMarkOrTheFirstLineWithHighBytesDecides) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    SetFileEncoding encoding;
    bool mixed;
  };
  const Case cases[] = {
      {"ASCII only", {"[List0]", "*source=C:\\a\\"}, SetFileEncoding::kCodePage, false},
      {"UTF-8 without a mark",
       {"[List0]", "*source=C:\\\xC3\x9C\x62ung\\", "caf\xE9.txt | 1 | 2 | 32"},
       SetFileEncoding::kUtf8,
       true},
      {"code page first",
       {"[List0]", "*source=C:\\\xDC\x62ung\\", "\xC3\xA4.txt"},
       SetFileEncoding::kCodePage,
       false},
      {"a mark", {"\xEF\xBB\xBF[List0]", "*source=/a"}, SetFileEncoding::kUtf8WithMark, false},
      {"a mark, then a name that is not UTF-8",
       {"\xEF\xBB\xBF[List0]", "caf\xE9.txt | 1 | 2 | 32"},
       SetFileEncoding::kUtf8WithMark,
       false},
  };
  for (const Case& c : cases) {
    SetFileDecoder decoder;
    for (const std::string& line : c.lines) decoder.Line(line);
    EXPECT_EQ(decoder.encoding(), c.encoding) << c.what;
    EXPECT_EQ(decoder.mixed(), c.mixed) << c.what;
  }
  SetFileDecoder decoder;
  EXPECT_EQ(decoder.Line("\xEF\xBB\xBF[List0]"), "[List0]");
  EXPECT_EQ(decoder.Line("\xEF\xBB\xBF"), "\xEF\xBB\xBF") << "only the first line has a mark";
  EXPECT_EQ(decoder.Line("caf\xE9"), "caf\xE9") << "a marked file's lines keep their bytes";
}

}  // namespace
}  // namespace kelmot
