// Set files on Windows: written in the ANSI code page where it holds every
// name, else as UTF-8 after a byte-order mark; read back either way.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "backupset/backupset.h"
#include "backupset/set_file.h"
#include "console/console.h"
#include "platform/platform.h"
#include "platform/windows/win_internal.h"
#include "platform/windows/win_test_dir.h"
#include "run/run_state.h"

namespace kelmot::win {
namespace {

class WinSetFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (GetACP() != 1252) GTEST_SKIP() << "these cases are written for code page 1252";
    ResetRunState();
    SetFileName = dir_.Path("arch01.kvt");
    SetConsoleCaptureForTest(&console_);
  }
  void TearDown() override {
    SetConsoleCaptureForTest(nullptr);
    TheSet.Clear();
    ResetRunState();
  }

  // One pair whose destination list holds `key`.
  static void MakeSet(const std::string& source, const std::string& key) {
    TheSet.Clear();
    int n = TheSet.Append("[List0]", std::make_unique<tslot1>());
    tslot1& pair = TheSet.Pair(n);
    pair.source = source;
    pair.destination = "D:\\Backup\\";
    pair.listed = 1;
    pair.dstfiles = std::make_unique<filerec>(filerec::kOwning);
    pair.dstfiles->Add(key, pair.dstfiles->NewRecord(fileinfo(1, 2, 32)));
  }

  // Loads the saved file again: one pair with `source` and the one `key`.
  static void ExpectReadBack(const std::string& source, const std::string& key) {
    TheSet.Clear();
    LoadSet();
    ASSERT_EQ(TheSet.Count(), 1);
    EXPECT_EQ(TheSet.Pair(0).source, source);
    ASSERT_TRUE(TheSet.Pair(0).dstfiles);
    ASSERT_EQ(TheSet.Pair(0).dstfiles->Count(), 1);
    EXPECT_EQ(TheSet.Pair(0).dstfiles->Key(0), key);
  }

  TestDir dir_;
  std::string console_;
};

TEST_F(WinSetFileTest, NamesTheCodePageHoldsAreWrittenInItAndReadBack) {
  MakeSet("C:\\Donn\xC3\xA9\x65s\\", "caf\xC3\xA9.txt");
  ASSERT_TRUE(SaveSet());
  EXPECT_EQ(dir_.Read("arch01.kvt"),
            "[List0]\r\n*source=C:\\Donn\xE9\x65s\\\r\n*destination=D:\\Backup\\\r\n"
            "*adestination=\r\ncaf\xE9.txt | 1 | 2 | 32\r\n");
  ExpectReadBack("C:\\Donn\xC3\xA9\x65s\\", "caf\xC3\xA9.txt");
}

TEST_F(WinSetFileTest, ANameTheCodePageCannotHoldMakesTheFileUtf8WithAMark) {
  const std::string smile = "\xF0\x9F\x98\x80 caf\xC3\xA9.txt";
  MakeSet("C:\\Donn\xC3\xA9\x65s\\", smile);
  ASSERT_TRUE(SaveSet());
  EXPECT_EQ(
      dir_.Read("arch01.kvt"),
      "\xEF\xBB\xBF[List0]\r\n*source=C:\\Donn\xC3\xA9\x65s\\\r\n*destination=D:\\Backup\\\r\n"
      "*adestination=\r\n" +
          smile + " | 1 | 2 | 32\r\n");
  ExpectReadBack("C:\\Donn\xC3\xA9\x65s\\", smile);
}

// A file an editor saved: each is read as written, and a save writes it back
// in the same form (a UTF-8 file without a mark keeps having none).
TEST_F(WinSetFileTest, AFileIsReadAndWrittenBackInTheFormItCameIn) {
  const std::string uebung = "C:\\\xC3\x9C\x62ung\\";  // C:\Übung\ in UTF-8
  const std::string key = "caf\xC3\xA9.txt";
  struct Case {
    const char* what;
    std::string file;
    std::string saved;  // what a save writes
  };
  auto set = [](const std::string& source, const std::string& name) {
    return "[List0]\r\n*source=" + source + "\r\n*destination=D:\\Backup\\\r\n" +
           "*adestination=\r\n" + name + " | 1 | 2 | 32\r\n";
  };
  const std::string utf8 = set(uebung, key);
  const std::string ansi = set("C:\\\xDC\x62ung\\", "caf\xE9.txt");
  const Case cases[] = {
      {"UTF-8 without a mark", utf8, utf8},
      {"UTF-8 with a mark", "\xEF\xBB\xBF" + utf8, "\xEF\xBB\xBF" + utf8},
      {"the ANSI code page", ansi, ansi},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.Write("arch01.kvt", c.file);
    ExpectReadBack(uebung, key);
    ASSERT_TRUE(SaveSet());
    EXPECT_EQ(dir_.Read("arch01.kvt"), c.saved);
  }
}

}  // namespace
}  // namespace kelmot::win
