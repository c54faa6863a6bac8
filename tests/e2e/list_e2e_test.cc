// End-to-end tests of the List command (L, LU): the real binary on real trees.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <string>
#include <vector>

#include "e2e/e2e_util.h"
#include "support/run_binary.h"

namespace kelmot::test {
namespace {

// Checks what the List command writes to three places: the list file, the console totals and the
// set file. Tests build source and destination trees in a fresh sandbox, write a set file naming
// them, run the binary and compare the results, often byte for byte. Plain L must leave the set
// file alone, while LU also records the listed files there, which a later backup then relies on.
// The three times are in ascending order, so a file's time decides which side is newer.
constexpr long long kT0 = 1500000000;  // 2017-07-14
constexpr long long kT1 = 1600000000;  // 2020-09-13
constexpr long long kT2 = 1650000000;  // 2022-04-15

// The console totals of a List run.
std::string ListTotals(bool total_line, int added, long long bytes, int found_new, int updated) {
  return std::string(total_line ? "Total:\r\n" : "") + "   Add to .kvt:" + std::to_string(added) +
         " bytes " + std::to_string(bytes) +
         "\r\nFound:\r\n   new files:" + std::to_string(found_new) +
         "\r\n   updated files:" + std::to_string(updated) + "\r\n";
}

class ListE2E : public ::testing::Test {
 protected:
  std::string src() const { return box_.Path("src"); }
  std::string dst() const { return box_.Path("dst"); }
  std::string set() const { return box_.Path("set.kvt"); }
  std::string list() const { return box_.Path("list1.lst"); }
  // Replaces the whole settings file, so settings from an earlier call do not add up.
  void Settings(const std::string& lines) { WriteFile(box_.IniPath(), "[COMMON]\r\n" + lines); }
  void Put(const std::string& path, const std::string& content, long long mtime) {
    WriteFile(path, content);
    SetMtime(path, mtime);
  }
  RunResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    return box_.Run(args, input);
  }
  KelmotSandbox box_;
};

// The totals and the list count different things. New are a.txt and plan.xls, updated are
// Sub/b.txt and newer.txt, which makes four files found. The list has only three lines, because
// newer.txt would be copied towards the source and so is no source file to back up.
TEST_F(ListE2E, ListFileHoldsTheFullSourcePathOfEveryFileABackupWouldCopy) {
  Settings("NewerFile=3\r\n");
  Put(src() + Native("/a.txt"), "hello", kT1);       // new
  Put(src() + Native("/Sub/b.txt"), "world!", kT2);  // changed (newer on the source)
  Put(dst() + Native("/Sub/b.txt"), "old", kT1);
  Put(src() + Native("/same.txt"), "same", kT1);  // equal
  Put(dst() + Native("/same.txt"), "same", kT1);
  Put(src() + Native("/newer.txt"), "n", kT1);  // newer on the destination: copied back
  Put(dst() + Native("/newer.txt"), "nn", kT2);
  Put(src() + Native("/.hidden/x.txt"), "x", kT1);  // not scanned
  Put(box_.Path("work/plan.xls"), "plan", kT1);     // a single-file pair
  WriteFile(set(), OnePairSet(src(), dst()) + "[List1]\r\n*source=" + box_.Path("work/plan.xls") +
                       "\r\n*destination=" + box_.Path("single") + "\r\n*single\r\n");

  RunResult r = Run({"l", "set.kvt", "/v"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, ListTotals(true, 0, 0, 2, 2));
  EXPECT_EQ(r.err, "");
  // The order is part of the check: the files of the first pair come first, then the single file
  // of the second.
  EXPECT_EQ(ReadFile(list()), src() + Native("/a.txt") + "\r\n" + src() + Native("/Sub/b.txt") +
                                  "\r\n" + box_.Path("work/plan.xls") + "\r\n");
  // Plain L records nothing and touches neither tree.
  EXPECT_FALSE(Exists(dst() + Native("/a.txt")));
  // The newer copy on the destination was counted as an update, yet the source keeps its old
  // content.
  EXPECT_EQ(ReadFile(src() + Native("/newer.txt")), "n");
  EXPECT_EQ(ReadFile(set()).find("a.txt"), std::string::npos);

  // /F: names the list file.
  RunResult named = Run({"l", "set.kvt", "/v", "/F:other.lst"});
  ASSERT_EQ(named.exit_code, 0);
  EXPECT_EQ(ReadFile(box_.Path("other.lst")), ReadFile(list()));
}

#ifdef _WIN32
// The list file is in the console's (OEM) code page, as a batch file reading it
// expects; a name that code page cannot hold makes the whole list UTF-8 after
// the mark.
TEST_F(ListE2E, TheListIsInTheConsoleCodePageOrElseInUtf8WithTheMark) {
  // The letter c is written as \x63 because a hex escape takes in every hex digit that follows, so
  // a plain c would become part of the escape before it. The h after it is no hex digit and ends
  // the escape.
  const std::string books = "B\xC3\xBC\x63her.txt";  // Bücher.txt
  const std::string sun = "\xE6\x97\xA5.txt";        // 日.txt
  Put(src() + "\\" + books, "b", kT1);
  WriteFile(set(), OnePairSet(src(), dst()));
  RunResult r = Run({"l", "set.kvt", "/v"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // The OEM form of the UTF-8 text, as the console shows it.
  auto oem = [](const std::string& utf8) {
    // UTF-16 never needs more units than UTF-8 has bytes, so this size is enough for the call,
    // whose result then trims the string.
    std::wstring wide(utf8.size(), L'\0');
    wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                                                        static_cast<int>(utf8.size()), wide.data(),
                                                        static_cast<int>(wide.size()))));
    // Two bytes for each unit leave room for a double-byte code page.
    std::string out(wide.size() * 2, '\0');
    out.resize(static_cast<size_t>(
        WideCharToMultiByte(GetOEMCP(), 0, wide.data(), static_cast<int>(wide.size()), out.data(),
                            static_cast<int>(out.size()), nullptr, nullptr)));
    return out;
  };
  EXPECT_EQ(ReadFile(list()), oem(src() + "\\" + books) + "\r\n");

  Put(src() + "\\" + sun, "s", kT1);
  r = Run({"l", "set.kvt", "/v"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // One name that does not fit changes the encoding of the entire file, so the first name, written
  // in the OEM page before, is now expected in UTF-8 too.
  EXPECT_EQ(ReadFile(list()),
            "\xEF\xBB\xBF" + src() + "\\" + books + "\r\n" + src() + "\\" + sun + "\r\n");
}
#endif

TEST_F(ListE2E, NothingToListEmptiesTheListFileUnlessDifferencesAreShown) {
  Put(src() + Native("/same.txt"), "same", kT1);
  Put(dst() + Native("/same.txt"), "same", kT1);
  WriteFile(set(), OnePairSet(src(), dst()));

  // Old contents make the two outcomes distinguishable: with /d the file is left untouched,
  // without it the file is emptied but still exists.
  WriteFile(list(), "old contents\r\n");
  RunResult shown = Run({"l", "set.kvt", "/v", "/d"});
  ASSERT_EQ(shown.exit_code, 0);
  EXPECT_EQ(shown.out, "no differences\r\n" + ListTotals(false, 0, 0, 0, 0));
  EXPECT_EQ(ReadFile(list()), "old contents\r\n");

  RunResult plain = Run({"l", "set.kvt", "/v"});
  ASSERT_EQ(plain.exit_code, 0);
  EXPECT_EQ(plain.out, ListTotals(true, 0, 0, 0, 0));
  EXPECT_TRUE(Exists(list()));
  EXPECT_EQ(ReadFile(list()), "");
}

TEST_F(ListE2E, ListFileThatCannotBeCreatedEndsTheCommand) {
  Put(src() + Native("/a.txt"), "a", kT1);
  WriteFile(set(), OnePairSet(src(), dst()));

  // The folder nodir is missing and must not be created for the list. LU is used to show that the
  // failure comes before anything is recorded in the set file.
  RunResult r = Run({"lu", "set.kvt", "/v", "/F:nodir/out.lst"});
  ASSERT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "Error create list file nodir/out.lst\r\n");
  EXPECT_FALSE(Exists(box_.Path("nodir")));
  EXPECT_EQ(ReadFile(set()).find("a.txt"), std::string::npos);  // no update

  // With /e the console stays completely empty: neither the error nor a totals block appears.
  RunResult quiet = Run({"l", "set.kvt", "/v", "/e", "/F:nodir/out.lst"});
  EXPECT_EQ(quiet.out, "");
}

TEST_F(ListE2E, RefusedPairIsNeitherListedNorRecorded) {
  Put(src() + Native("/one/a.txt"), "a", kT1);
  Put(src() + Native("/two/b.txt"), "b", kT1);
  WriteFile(set(), "[List0]\r\n*source=" + src() + Native("/one") + "\r\n*destination=" + dst() +
                       Native("/one") + "\r\n[List1]\r\n*source=" + src() + Native("/two") +
                       "\r\n*destination=" + dst() + Native("/two") + "\r\n");

  // The answers are used up in the order of the pairs: n refuses the first, y accepts the second.
  // A refusal is a decision and not an error, so the exit code is 0.
  RunResult r = Run({"lu", "set.kvt", "/v", "/d"}, "n\ny\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFile(list()), src() + Native("/two/b.txt") + "\r\n");
  // Found and added differ on purpose: both new files are counted as found, but only b.txt with
  // its one byte is added.
  EXPECT_TRUE(EndsWith(r.out, ListTotals(true, 1, 1, 2, 0))) << r.out;
  std::string saved = ReadFile(set());
  EXPECT_EQ(saved.find("a.txt"), std::string::npos) << saved;
  EXPECT_NE(saved.find(FileLine("b.txt", kT1, 1, 32)), std::string::npos) << saved;
}

TEST_F(ListE2E, UpdateRecordsTheListedFilesSoABackupCopiesNothing) {
  Put(src() + Native("/a.txt"), "hello", kT1);
  Put(src() + Native("/Sub/b.txt"), "world!", kT2);
  // The stored list knows a.txt at an older time.
  WriteFile(set(), OnePairSet(src(), dst(), FileLine("a.txt", kT0, 1, 33)));
  Settings("LogLevel=3\r\n");

  RunResult r = Run({"Lu", "set.kvt", "/v", "/l"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // Two files are recorded with 5 + 6 = 11 bytes, one of them new and one updated.
  EXPECT_EQ(r.out, ListTotals(true, 2, 11, 1, 1));
  EXPECT_EQ(ReadFile(list()),
            src() + Native("/a.txt") + "\r\n" + src() + Native("/Sub/b.txt") + "\r\n");
  // Saving also adds the closing separator to both folder paths, which the set file was written
  // without.
  EXPECT_EQ(ReadFile(set()),
            OnePairSet(src() + Native("/"), dst() + Native("/"),
                       FileLine("a.txt", kT1, 5, 32) + FileLine("Sub/b.txt", kT2, 6, 32)));
  std::string log = ReadFile(box_.DefaultLogPath());
  EXPECT_NE(log.find("add file " + src() + Native("/Sub/b.txt") + " to " + dst() +
                     Native("/Sub/b.txt") + " to .kvt"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("        found new files 1   update files 1"), std::string::npos) << log;
  EXPECT_FALSE(Exists(dst()));  // nothing was copied

  // The backup trusts the recorded list over the actual folder: it finds nothing to copy even
  // though the destination was never created.
  RunResult backup = Run({"b", "set.kvt"});
  ASSERT_EQ(backup.exit_code, 0);
  EXPECT_TRUE(EndsWith(backup.out, BackupTotals(0, 0, 0, 0, 0))) << backup.out;
  EXPECT_FALSE(Exists(dst()));
}

TEST_F(ListE2E, CompareOnlyUpdateRunsButIsNotSaved) {
  Put(src() + Native("/a.txt"), "hello", kT1);
  WriteFile(set(), OnePairSet(src(), dst()));
  std::string before = ReadFile(set());

  // The x on the input answers the "Press any key" prompt that /c brings up.
  RunResult r = Run({"lu", "set.kvt", "/v", "/c"}, "x");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(
      r.out.find("differences from " + src() + Native("/") + " to " + dst() + Native("/") + "\r\n"),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Press any key...\r\n"), std::string::npos);
  // The totals report one file of 5 bytes as added and the list file is written, although the set
  // file stays as it was.
  EXPECT_TRUE(EndsWith(r.out, ListTotals(true, 1, 5, 1, 0))) << r.out;
  EXPECT_EQ(ReadFile(list()), src() + Native("/a.txt") + "\r\n");
  // Even the closing separators that a save would add to the paths must be absent.
  EXPECT_EQ(ReadFile(set()), before);
}

}  // namespace
}  // namespace kelmot::test
