// The texts of the progress display: a line cut to the terminal's width and
// the copy line's figures.
#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "console/copy_meter.h"

namespace kelmot {
namespace {

TEST(FitToColumnsTest, CutsTheMiddleAndKeepsTheHead) {
  struct Case {
    std::string text;
    size_t head, columns;
    std::string expected;
  };
  const Case cases[] = {
      {"/data/a.txt", 0, 20, "/data/a.txt"},
      {"/data/a.txt      ", 0, 11, "/data/a.txt"},  // old padding does not count
      {"/home/me/projects/alpha/beta/report.doc", 0, 20, "/home/me...eport.doc"},
      {"/home/me/projects/alpha/beta/report.doc", 0, 21, "/home/me/...eport.doc"},
      {"Delete file /home/me/projects/alpha/beta/report.doc", 12, 30,
       "Delete file /home/m...port.doc"},
      // A fixed part that leaves no room for the mark: its start alone.
      {"Delete file /home/me/x", 12, 12, "Delete file "},
      {"Delete file /home/me/x", 12, 8, "Delete f"},
      // Characters, not bytes, are counted, and none is split.
      {"/Ärger/Übermaß/Größe/ß.txt", 0, 26, "/Ärger/Übermaß/Größe/ß.txt"},
      {"/Ärger/Übermaß/Größe/ß.txt", 0, 13, "/Ärge...ß.txt"},
      {"", 0, 10, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitToColumns(c.text, c.head, c.columns), c.expected) << c.text << " in " << c.columns;
  }
}

// A console in a single-byte code page (437 here: \x8E is Ä, \x81 ü, \xE1 ß)
// shows one character per byte, bytes of 0x80..0xBF included.
TEST(FitToColumnsTest, SingleByteCodePageCountsBytes) {
  const std::string name =
      "/\x8Erger/\x9A"
      "berma\xE1/Gr\x94\xE1"
      "e/\xE1.txt";
  EXPECT_EQ(FitToColumns(name, 0, 26, false), name);
  EXPECT_EQ(FitToColumns(name, 0, 13, false), "/\x8Erge...\xE1.txt");
  EXPECT_EQ(FitToColumns("\x81\x81\x81\x81\x81\x81", 0, 5, false), "\x81...\x81");
}

TEST(CopyMeterTextTest, HumanUnitsDurationsAndTheLine) {
  const std::pair<int64_t, const char*> sizes[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {10 * 1024 * 1024 - 1, "10.0 MiB"},
      {150 * 1024 * 1024, "150 MiB"},
      {int64_t{3} * 1024 * 1024 * 1024 / 2, "1.5 GiB"},
      {int64_t{5} << 40, "5.0 TiB"},
  };
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(HumanBytes(bytes), text) << bytes;

  const std::pair<int64_t, const char*> durations[] = {
      {0, "0:00"}, {41, "0:41"}, {600, "10:00"}, {3723, "1:02:03"}, {-5, "0:00"}};
  for (const auto& [seconds, text] : durations) EXPECT_EQ(HumanDuration(seconds), text);

  size_t head = 0;
  // Too early for an estimate.
  EXPECT_EQ(CopyMeterLine(0, 0, 2048, 0.1, "a.txt", &head), "0% - 0 B of 2.0 KiB - a.txt");
  EXPECT_EQ(head, std::string("0% - 0 B of 2.0 KiB - ").size());
  // 10 MiB of 40 MiB in 2 s: 5 MiB/s, 6 s left.
  EXPECT_EQ(CopyMeterLine(25, 10 << 20, 40 << 20, 2.0, "big.iso", &head),
            "25% - 10.0 MiB of 40.0 MiB, 5.0 MiB/s, 0:06 left - big.iso");
  // A file that grew past its scanned size never shows more done than in all.
  EXPECT_EQ(CopyMeterLine(50, 3072, 2048, 1.0, "x", &head),
            "50% - 3.0 KiB of 3.0 KiB, 3.0 KiB/s, 0:00 left - x");
}

}  // namespace
}  // namespace kelmot
