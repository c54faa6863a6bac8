// End-to-end tests of what a scan takes for a file: names that differ only in
// letter case, dot-directories, and sources that cannot be read.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_util.h"
#include "support/run_binary.h"

namespace kelmot::test {
namespace {

constexpr long long kT1 = 1600000000;  // 2020-09-13
constexpr long long kT2 = 1650000000;  // 2022-04-15

class ScanE2E : public ::testing::Test {
 protected:
  std::string src() const { return box_.Path("src"); }
  std::string dst() const { return box_.Path("dst"); }
  std::string set() const { return box_.Path("set.kvt"); }
  void Settings(const std::string& lines) { WriteFile(box_.IniPath(), "[COMMON]\r\n" + lines); }
  void Source(const std::string& key, const std::string& content, long long mtime = kT1) {
    WriteFile(src() + Native("/" + key), content);
    SetMtime(src() + Native("/" + key), mtime);
  }
  RunResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    return box_.Run(args, input);
  }
  void SetUp() override { MakeDir(dst()); }
  KelmotSandbox box_;
};

// Case twins: ASCII and non-ASCII, of equal and of different sizes, and two
// directories whose names differ only in case (holding twins of their own).
struct Twin {
  const char* key;
  const char* content;
};
const Twin kTwins[] = {
    {"A.txt", "upper"},
    {"a.txt", "lower"},  // the same size as its twin
    {"Index.html", "<html>Index</html>"},
    {"index.html", "<html>index, longer</html>"},
    {"\xC3\x84.txt", "A umlaut"},  // Ä
    {"\xC3\xA4.txt", "a umlaut"},  // ä
    {"Docs/x.txt", "in Docs"},
    {"Docs/t.txt", "t in Docs"},
    {"DOCS/t.txt", "t in DOCS!"},
    {"DOCS/y.txt", "in DOCS"},
};

#ifndef _WIN32
// Case twins need a file system that tells names apart by case: POSIX only.
TEST_F(ScanE2E, CaseTwinsAreBackedUpAsTwoFilesAndASecondBackupFindsNothing) {
  long long bytes = 0;
  for (const Twin& t : kTwins) {
    Source(t.key, t.content);
    bytes += static_cast<long long>(std::string(t.content).size());
  }
  WriteFile(set(), OnePairSet(src(), dst()));
  const int count = static_cast<int>(std::size(kTwins));

  RunResult first = Run({"b", "set.kvt"});
  ASSERT_EQ(first.exit_code, 0) << first.out;
  EXPECT_TRUE(EndsWith(first.out, BackupTotals(count, bytes, 0, count, 0))) << first.out;
  for (const Twin& t : kTwins) EXPECT_EQ(ReadFile(dst() + Native("/") + t.key), t.content) << t.key;
  // Every twin is recorded under its own name, with its own size.
  std::string saved = ReadFile(set());
  for (const Twin& t : kTwins) {
    EXPECT_NE(saved.find(FileLine(t.key, kT1, static_cast<int>(std::string(t.content).size()), 32)),
              std::string::npos)
        << t.key << "\n"
        << saved;
  }

  RunResult second = Run({"b", "set.kvt"});
  ASSERT_EQ(second.exit_code, 0) << second.out;
  EXPECT_TRUE(EndsWith(second.out, BackupTotals(0, 0, 0, 0, 0))) << second.out;
  EXPECT_EQ(ReadFile(set()), saved);
}

// A conflict of the two-way sync: the source's new names win (NewerFile 2),
// and the destination's files under the old names are kept aside.
TEST_F(ScanE2E, CaseOnlyRenameOnTheSourceIsAConflictThatKeepsTheOldNames) {
  Settings("ExistFile=2\r\n");
  Source("index.html", "page");
  Source("\xC3\xA4.txt", "umlaut");  // ä
  Source("keep.txt", "keep");
  WriteFile(set(), OnePairSet(src(), dst()));
  ASSERT_EQ(Run({"b", "set.kvt"}).exit_code, 0);
  ASSERT_EQ(
      std::rename((src() + Native("/index.html")).c_str(), (src() + Native("/Index.html")).c_str()),
      0);
  ASSERT_EQ(std::rename((src() + Native("/") + "\xC3\xA4.txt").c_str(),
                        (src() + Native("/") + "\xC3\x84.txt").c_str()),
            0);

  RunResult r = Run({"s", "set.kvt"});
  ASSERT_EQ(r.exit_code, 2) << r.out;  // resolved without a question
  EXPECT_TRUE(EndsWith(r.out,
                       "   Copied:2 bytes 10\r\n   Deleted:0\r\n   Errors:0\r\n\r\nFound:\r\n"
                       "   new files:0\r\n   updated files:2\r\n   to delete files:0\r\n"))
      << r.out;
  EXPECT_NE(r.out.find("conflict: Index.html renamed in letter case on the source; the source's "
                       "version wins\r\n"),
            std::string::npos);
  EXPECT_FALSE(Exists(dst() + Native("/index.html")));
  EXPECT_FALSE(Exists(dst() + Native("/") + "\xC3\xA4.txt"));
  // The two kept aside are there besides the three.
  const auto names = std::filesystem::directory_iterator(FsPath(dst()));
  EXPECT_EQ(std::distance(begin(names), end(names)), 5);
  EXPECT_EQ(ReadFile(dst() + Native("/Index.html")), "page");
  EXPECT_EQ(ReadFile(dst() + Native("/") + "\xC3\x84.txt"), "umlaut");
  EXPECT_EQ(ReadFile(dst() + Native("/keep.txt")), "keep");
  EXPECT_EQ(ReadFile(set()),
            OnePairSet(src() + Native("/"), dst() + Native("/"),
                       FileLine("Index.html", kT1, 4, 32) + FileLine("keep.txt", kT1, 4, 32) +
                           FileLine("\xC3\x84.txt", kT1, 6, 32)));
}

TEST_F(ScanE2E, ListUpdateRecordsEachTwinUnderItsOwnName) {
  Source("A.txt", "upper", kT1);
  Source("a.txt", "lower, longer", kT2);
  Source("\xC3\x84.txt", "1");
  Source("\xC3\xA4.txt", "22");
  WriteFile(set(), OnePairSet(src(), dst()));

  RunResult r = Run({"lu", "set.kvt"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFile(box_.Path("list1.lst")),
            src() + Native("/A.txt") + "\r\n" + src() + Native("/a.txt") + "\r\n" + src() +
                Native("/") + "\xC3\x84.txt\r\n" + src() + Native("/") + "\xC3\xA4.txt\r\n");
  EXPECT_EQ(
      ReadFile(set()),
      OnePairSet(src() + Native("/"), dst() + Native("/"),
                 FileLine("A.txt", kT1, 5, 32) + FileLine("a.txt", kT2, 13, 32) +
                     FileLine("\xC3\x84.txt", kT1, 1, 32) + FileLine("\xC3\xA4.txt", kT1, 2, 32)));
}
#endif  // _WIN32

TEST_F(ScanE2E, DotDirectoriesAreScannedOnlyWhenTheSettingsSaySo) {
  Source(".profile", "p");
  Source(".config/app/settings", "s");
  Source("docs/.git/HEAD", "h");
  Source("docs/a.txt", "a");
  WriteFile(set(), OnePairSet(src(), dst()));

  RunResult plain = Run({"b", "set.kvt"});
  ASSERT_EQ(plain.exit_code, 0) << plain.out;
  EXPECT_TRUE(EndsWith(plain.out, BackupTotals(2, 2, 0, 2, 0))) << plain.out;
  EXPECT_TRUE(Exists(dst() + Native("/.profile")));
  EXPECT_FALSE(Exists(dst() + Native("/.config")));
  EXPECT_FALSE(Exists(dst() + Native("/docs/.git")));

  Settings("DotDirs=1\r\n");
  RunResult dots = Run({"b", "set.kvt"});
  ASSERT_EQ(dots.exit_code, 0) << dots.out;
  EXPECT_TRUE(EndsWith(dots.out, BackupTotals(2, 2, 0, 2, 0))) << dots.out;
  EXPECT_EQ(ReadFile(dst() + Native("/.config/app/settings")), "s");
  EXPECT_EQ(ReadFile(dst() + Native("/docs/.git/HEAD")), "h");
}

#ifndef _WIN32
// An unprivileged user and permission bits: POSIX only.
// A source that cannot be read never empties its backup: S with ExistFile 2,
// run as an unprivileged user, over a source folder that can be listed but not
// searched, and over a source root without any entry (an unmounted drive's
// mount point). Files of the destination are neither deleted nor recorded as
// gone; the run says why.
TEST_F(ScanE2E, UnreadableOrEmptySourceDeletesNothing) {
  enum Kind { kUnsearchable, kEmptyRoot };
  for (Kind kind : {kUnsearchable, kEmptyRoot}) {
    SCOPED_TRACE(kind == kUnsearchable ? "folder of mode 644" : "empty source root");
    KelmotSandbox box;
    std::string src = box.Path("src");
    std::string dst = box.Path("dst");
    WriteFile(box.IniPath(), "[COMMON]\r\nExistFile=2\r\n");
    // In key order, as the stored list keeps them.
    const std::vector<std::string> files = {"locked/a.txt", "locked/b.txt", "top.txt"};
    std::string list;
    for (const std::string& f : files) {
      WriteFile(dst + "/" + f, "backup of " + f);
      SetMtime(dst + "/" + f, kT1);
      list += FileLine(f, kT1, static_cast<int>(("backup of " + f).size()), 32);
    }
    if (kind == kUnsearchable) {
      for (const std::string& f : files) {
        WriteFile(src + "/" + f, "backup of " + f);
        SetMtime(src + "/" + f, kT1);
      }
    } else {
      MakeDir(src);
    }
    WriteFile(box.Path("set.kvt"), OnePairSet(src, dst, list));
    std::string problem = kind == kUnsearchable ? src + "/locked/" : src + "/";
    if (kind == kUnsearchable) SetMode(src + "/locked", 0644);

    RunResult r = box.RunUnprivileged({"s", "set.kvt"});
    EXPECT_NE(r.out.find("source " + problem +
                         " could not be read completely; files only on the destination are "
                         "left as they are\r\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(EndsWith(r.out,
                         "   Deleted:0\r\n   Errors:0\r\n\r\nFound:\r\n"
                         "   new files:0\r\n   updated files:0\r\n"
                         "   to delete files:0\r\n"))
        << r.out;
    for (const std::string& f : files) EXPECT_TRUE(Exists(dst + "/" + f)) << f;
    EXPECT_EQ(ReadFile(box.Path("set.kvt")), OnePairSet(src + "/", dst + "/", list));
  }
}
#endif  // _WIN32

// The log without its time stamps ("12/18/26 05:52:36 " on Linux, the
// system's own form such as "12/18/2026 5:52:36 AM " on Windows).
std::string LogText(const std::string& path) {
  static const std::regex stamp(R"(^\S+( \d\d?:\d\d:\d\d)?( [AP]M)? )");
  std::istringstream in(ReadFile(path));
  std::string text;
  for (std::string line; std::getline(in, line);)
    text += std::regex_replace(line, stamp, "") + "\n";
  return text;
}

#ifndef _WIN32
// An unprivileged user, permission bits and case twins: POSIX only.
// A scan on several threads tells the same story as one on a single thread:
// the same output, the same log lines in the same order, the same
// verdict on a source that cannot be read completely. Run as an unprivileged
// user over nested folders, case twins, a folder that cannot be listed (mode
// 0) and one that can be listed but whose entries cannot be examined (mode
// 644).
TEST_F(ScanE2E, ThreadsChangeNothingThatTheRunShows) {
  for (int a = 0; a < 4; ++a) {
    for (int b = 0; b < 4; ++b) {
      std::string dir = "f" + std::to_string(a) + "/g" + std::to_string(b);
      Source(dir + "/x.txt", "x");
      Source(dir + "/h/y.txt", "yy");
    }
  }
  for (const Twin& t : kTwins) Source(t.key, t.content);
  Source("closed/a.txt", "a");
  Source("f2/g1/h/unsearchable/b.txt", "b");
  SetMode(src() + "/closed", 0);
  SetMode(src() + "/f2/g1/h/unsearchable", 0644);
  WriteFile(set(), OnePairSet(src(), dst()));

  std::string reference_out;
  std::string reference_log;
  for (int threads : {1, 2, 4, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::string log = box_.Path("log" + std::to_string(threads) + ".txt");
    Settings("LogLevel=5\r\nThreads=" + std::to_string(threads) + "\r\nlog=" + log + "\r\n");
    RunResult r = box_.RunUnprivileged({"b", "set.kvt", "/c", "/l"});
    EXPECT_EQ(r.err, "");
    std::string text = LogText(log);
    EXPECT_NE(text.find("found file " + src() + "/f3/g3/h/y.txt"), std::string::npos) << text;
    if (threads == 1) {
      reference_out = r.out;
      reference_log = text;
      EXPECT_NE(text.find("found " + src() + "/f2/g1/h/unsearchable"), std::string::npos);
      EXPECT_EQ(text.find("unsearchable/b.txt"), std::string::npos);
    } else {
      EXPECT_EQ(r.out, reference_out);
      EXPECT_EQ(text, reference_log);
    }
  }
}
#endif  // _WIN32

// A set of many pairs (their roots listed ahead on workers, and their roots
// checked on several threads, when there are several threads): a missing
// source, an empty one, a single file, a tree with folders and pairs of a few
// files each; then a second run over the stored lists, with one source file
// changed and one destination emptied (refused: its list records files).
// Every number of threads copies the same files and shows and logs the same
// runs.
TEST_F(ScanE2E, ManyPairsRunAlikeOnAnyNumberOfThreads) {
  const int kPairs = 40;
  std::string set_text;
  for (int i = 0; i < kPairs; ++i) {
    const std::string name = "p" + std::to_string(i);
    std::string source = box_.Path("many/" + name) + Native("/");
    if (i == 3) {
      source = box_.Path("many/absent") + Native("/");
    } else if (i == 6) {
      MakeDir(box_.Path("many/" + name));
    } else if (i == 9) {
      Source("../many/one.txt", "one file");
      source = box_.Path("many/one.txt");
    } else {
      for (int f = 0; f <= i % 3; ++f) Source("../many/" + name + "/f" + std::to_string(f), name);
      if (i == 11) Source("../many/" + name + "/sub/deeper/g.txt", "deep");
    }
    set_text += "[List" + std::to_string(i) + "]\r\n*source=" + source +
                "\r\n*destination=" + box_.Path("out/" + name) + Native("/") +
                "\r\n*adestination=\r\n" + (i == 9 ? "*single\r\n" : "");
  }
  std::string reference[4];
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    RemoveTree(box_.Path("out"));
    MakeDir(box_.Path("out"));
    Source("../many/p20/f2", "p20");
    WriteFile(set(), set_text);
    std::string log = box_.Path("log" + std::to_string(threads) + ".txt");
    Settings("LogLevel=5\r\nThreads=" + std::to_string(threads) + "\r\nlog=" + log + "\r\n");
    RunResult first = Run({"b", "set.kvt", "/l"});
    EXPECT_EQ(first.exit_code, 2) << first.out;  // the missing source fails the run
    EXPECT_EQ(Names(box_.Path("out/p4")), std::vector<std::string>({"f0", "f1"}));
    EXPECT_EQ(Names(box_.Path("out/p9")), std::vector<std::string>({"one.txt"}));
    EXPECT_EQ(ReadFile(box_.Path("out/p11") + Native("/sub/deeper/g.txt")), "deep");
    EXPECT_EQ(Names(box_.Path("out/p39")), std::vector<std::string>({"f0"}));
    const std::string first_log = LogText(log);

    Source("../many/p20/f2", "p20 changed", kT1 + 60);
    RemoveTree(box_.Path("out/p30"));
    MakeDir(box_.Path("out/p30"));
    RunResult second = Run({"b", "set.kvt", "/l"});
    EXPECT_EQ(second.exit_code, 2) << second.out;
    EXPECT_NE(second.out.find("holds none of the"), std::string::npos) << second.out;
    EXPECT_EQ(ReadFile(box_.Path("out/p20") + Native("/f2")), "p20 changed");
    EXPECT_TRUE(Names(box_.Path("out/p30")).empty());
    const std::string runs[4] = {first.out, first_log, second.out, LogText(log)};
    for (int k = 0; k < 4; ++k) {
      if (threads == 1) {
        reference[k] = runs[k];
      } else {
        EXPECT_EQ(runs[k], reference[k]) << k;
      }
    }
  }
}

}  // namespace
}  // namespace kelmot::test
