// The progress display of real runs: on a terminal each progress line fits the
// width and clears what an earlier one left; to a pipe only whole lines go.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_util.h"
#ifndef _WIN32
#include "support/pty_run.h"
#endif
#include "support/run_binary.h"

namespace kelmot::test {
namespace {

// A tree whose one file lies deep below folders with long names, a pair for
// it and, on the destination, a file that S with ExistFile=2 deletes.
class ProgressE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    deep_ = "a-folder-with-a-rather-long-name/and-another-one-below-it/data.bin";
    WriteFile(box_.Path("src/" + deep_), std::string(3000, 'x'));
    WriteFile(box_.Path("dst/old-file-that-only-the-destination-has.txt"), "old");
    WriteFile(box_.Path("set.kvt"), OnePairSet(box_.Path("src"), box_.Path("dst")));
  }
  KelmotSandbox box_;
  std::string deep_;
};

// The progress lines of the terminal output: each piece that ends with the
// clear-to-end-of-line code.
[[maybe_unused]] std::vector<std::string> ProgressLines(const std::string& out) {
  std::vector<std::string> lines;
  for (size_t end = out.find("\x1b[K"); end != std::string::npos;
       end = out.find("\x1b[K", end + 1)) {
    size_t start = out.rfind('\r', end);
    start = start == std::string::npos ? 0 : start + 1;
    lines.push_back(out.substr(start, end - start));
  }
  return lines;
}

#ifndef _WIN32
// A terminal: POSIX only (pseudo-terminals).
TEST_F(ProgressE2eTest, OnATerminalEachLineFitsTheWidth) {
  box_.Run({"b", "set.kvt", "/c"});  // the settings file exists before the terminal runs
  WriteFile(box_.IniPath(), "[COMMON]\r\nVersion=v\r\nExistFile=2\r\n");
  PtyRun run(box_, {"s", "set.kvt"}, 40);
  RunResult r = run.Finish();
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFile(box_.Path("dst/" + deep_)), std::string(3000, 'x'));

  std::vector<std::string> lines = ProgressLines(r.out);
  EXPECT_GE(lines.size(), 4u) << r.out;  // two scans, the copy, the deletion
  for (const std::string& line : lines) {
    size_t columns = 0;
    for (char c : line) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_LE(columns, 39u) << line;
  }
  // The scan's folder; the copy line with its figures and the file's name cut
  // in its middle; the deletion with its words kept whole.
  EXPECT_NE(r.out.find("\r" + box_.root().substr(0, 5)), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\r0% - 0 B of 2.9 KiB - a-folde...ata.bin\x1b[K"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\rDelete file "), std::string::npos) << r.out;
  // The totals keep their exact numbers.
  EXPECT_NE(r.out.find("bytes 3000\r"), std::string::npos) << r.out;
}
#endif  // _WIN32

TEST_F(ProgressE2eTest, ToAPipeOnlyWholeLines) {
  WriteFile(box_.IniPath(), "[COMMON]\r\nVersion=v\r\nExistFile=2\r\n");
  for (const char* command : {"l", "s", "b"}) {
    RunResult r = box_.Run({command, "set.kvt"});
    ASSERT_EQ(r.exit_code, 0) << command << "\n" << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << command << "\n" << r.out;
    for (size_t i = r.out.find('\r'); i != std::string::npos; i = r.out.find('\r', i + 1)) {
      ASSERT_EQ(r.out.compare(i, 2, "\r\n"), 0) << command << " at " << i << "\n" << r.out;
    }
    EXPECT_NE(r.out.find("Searching...\r\n"), std::string::npos) << command << "\n" << r.out;
  }
  EXPECT_FALSE(Exists(box_.Path("dst/old-file-that-only-the-destination-has.txt")));
}

}  // namespace
}  // namespace kelmot::test
