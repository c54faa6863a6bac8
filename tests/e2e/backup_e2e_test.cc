// End-to-end tests of the Backup command: the real binary on real trees.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <string>

#include "e2e/e2e_util.h"
#ifndef _WIN32
#include "support/pty_run.h"
#endif
#include "support/run_binary.h"

namespace kelmot::test {
namespace {

// Nearly every test builds source and destination trees with fixed times, writes a set file naming
// them, runs the binary, and then checks the exit code, the end of the output, the files on both
// sides and often the set file as the run saved it. That saved list is what links one run to the
// next, so several tests run the same set twice or more and expect only the change made in between
// to be noticed. The trees and settings must be in place before the run, since the process reads
// them from disk.
constexpr long long kT1 = 1600000000;  // 2020-09-13
// Later than kT1, so a file given this time is the newer one of a pair.
constexpr long long kT2 = 1650000000;  // 2022-04-15

// Googletest builds a new fixture for each test, so box_ and its trees are not shared between
// tests. Tests that loop over settings create a sandbox per case instead, because a run changes
// the trees and would spoil the next case.
class BackupE2E : public ::testing::Test {
 protected:
  std::string src() const { return box_.Path("src"); }
  std::string dst() const { return box_.Path("dst"); }
  std::string set() const { return box_.Path("set.kvt"); }
  // Each setting in `lines` brings its own \r\n. Call it before Run, or the process starts without
  // the settings.
  void Settings(const std::string& lines) { WriteFile(box_.IniPath(), "[COMMON]\r\n" + lines); }
  // The time is set after the write because writing stamps the file with the current time. Keys
  // use forward slashes, as the set file does; Native turns them into the platform's form for the
  // path.
  void Source(const std::string& key, const std::string& content, long long mtime) {
    WriteFile(src() + Native("/" + key), content);
    SetMtime(src() + Native("/" + key), mtime);
  }
  void Dest(const std::string& key, const std::string& content, long long mtime) {
    WriteFile(dst() + Native("/" + key), content);
    SetMtime(dst() + Native("/" + key), mtime);
  }
  // Makes both roots exist without adding anything to the totals: the file sits in a folder the
  // scan skips, so a test with three source files still expects 3, not 4.
  void MakeDirs() {
    WriteFile(src() + Native("/.keep-dir/x"), "");  // hidden directories are not scanned
    WriteFile(dst() + Native("/.keep-dir/x"), "");
  }
  // `input` is what the process reads as answers. When it is empty, a question meets the end of
  // the input.
  RunResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    return box_.Run(args, input);
  }
  KelmotSandbox box_;
};

TEST_F(BackupE2E, FirstRunCopiesTheTreeAndRecordsItSecondRunCopiesNothing) {
  MakeDirs();
  Source("a.txt", "hello", kT1);
  // Together with a.txt and the empty c.bin this gives 5 + 6 + 0 = 11 bytes in 3 files, the
  // figures expected in the totals.
  Source("Sub/b.txt", "world!", kT2);
  Source("Sub/deep/c.bin", "", kT1);
#ifndef _WIN32
  // Differs from the mode the other files get, so both the copy and the list entry must have taken
  // it from this file.
  SetMode(src() + Native("/Sub/b.txt"), 0640);
#endif
  WriteFile(set(), OnePairSet(src(), dst()));

  RunResult first = Run({"b", "set.kvt"});
  ASSERT_EQ(first.exit_code, 0) << first.out;
  // The arguments are files copied, bytes, errors, new files and updated files, in that order.
  EXPECT_TRUE(EndsWith(first.out, BackupTotals(3, 11, 0, 3, 0))) << first.out;
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(ReadFile(dst() + Native("/a.txt")), "hello");
  EXPECT_EQ(ReadFile(dst() + Native("/Sub/b.txt")), "world!");
  EXPECT_EQ(ReadFile(dst() + Native("/Sub/deep/c.bin")), "");
  EXPECT_EQ(MtimeSeconds(dst() + Native("/Sub/b.txt")), kT2);
#ifndef _WIN32
  EXPECT_EQ(FileMode(dst() + Native("/Sub/b.txt")), 0640u);
#endif
  // Compares the whole file, so the order of the entries counts too. The roots were written
  // without a trailing separator and are saved with one, while the keys keep forward slashes on
  // every platform.
  EXPECT_EQ(ReadFile(set()),
            OnePairSet(src() + Native("/"), dst() + Native("/"),
                       FileLine("a.txt", kT1, 5, 32) + FileLine("Sub/b.txt", kT2, 6, 32, 0640) +
                           FileLine("Sub/deep/c.bin", kT1, 0, 32)));

  // Nothing changed: the set file, as saved, is left as it is (not replaced).
  const unsigned long long before = FileIdentity(set());
  RunResult second = Run({"b", "set.kvt"});
  ASSERT_EQ(second.exit_code, 0);
  EXPECT_TRUE(EndsWith(second.out, BackupTotals(0, 0, 0, 0, 0))) << second.out;
  EXPECT_EQ(FileIdentity(set()), before);

  // A changed size at the same time counts as changed; an untouched file does not.
  Source("a.txt", "hello, again", kT1);
  // The time is still kT1, so only the size, 5 before and 12 now, can give the change away.
  RunResult third = Run({"b", "set.kvt", "/v"});
  ASSERT_EQ(third.exit_code, 0);
  EXPECT_EQ(ReadFile(dst() + Native("/a.txt")), "hello, again");
  EXPECT_NE(ReadFile(set()).find(FileLine("a.txt", kT1, 12, 32)), std::string::npos);
}

// A set file of an older version (four fields a line) takes the exact fields
// on the next run without a copy; from then on a rewrite within the same two
// seconds is seen, and a change of the permission bits alone is given to the
// copy without copying it again.
TEST_F(BackupE2E, EveryChangeIsSeenAndAnOlderSetFileUpgradesWithoutCopies) {
  MakeDirs();
  Source("a.txt", "hello", kT1);
  Source("b.txt", "world", kT1);
  // The destination already holds identical files with the same times, so any copy in the first
  // run would be a needless one.
  Dest("a.txt", "hello", kT1);
  Dest("b.txt", "world", kT1);
  WriteFile(set(), OnePairSet(src() + Native("/"), dst() + Native("/"),
                              ClassicLine("a.txt", kT1, 5, 32) + ClassicLine("b.txt", kT1, 5, 32)));
  RunResult upgrade = Run({"b", "set.kvt"});
  ASSERT_EQ(upgrade.exit_code, 0) << upgrade.out;
  EXPECT_TRUE(EndsWith(upgrade.out, BackupTotals(0, 0, 0, 0, 0))) << upgrade.out;
  // The list is rewritten although the totals are all zero: gaining the exact fields is reason
  // enough to save.
  EXPECT_EQ(ReadFile(set()),
            OnePairSet(src() + Native("/"), dst() + Native("/"),
                       FileLine("a.txt", kT1, 5, 32) + FileLine("b.txt", kT1, 5, 32)));

  // The same size, half a second later: the same DOS time, another exact one.
  WriteFile(src() + Native("/a.txt"), "HELLO");
  // The third argument is nanoseconds. Half a second past the even second kT1 stays within the
  // same two-second step, and the size is still 5, so only the exact time differs.
  SetMtime(src() + Native("/a.txt"), kT1, 500000000);
  RunResult rewrite = Run({"b", "set.kvt"});
  ASSERT_EQ(rewrite.exit_code, 0) << rewrite.out;
  // Counted as updated and not as new, because the list already had an entry for it.
  EXPECT_TRUE(EndsWith(rewrite.out, BackupTotals(1, 5, 0, 0, 1))) << rewrite.out;
  EXPECT_EQ(ReadFile(dst() + Native("/a.txt")), "HELLO");
  // The exact time is stored in nanoseconds: 1600000000 seconds and 500000000 nanoseconds make
  // 1600000000500000000.
  EXPECT_NE(ReadFile(set()).find(" | 1600000000500000000 | 5"), std::string::npos);

#ifndef _WIN32
  // Made private: the copy takes the bits in place, its data is not copied.
  const unsigned long long copy = FileIdentity(dst() + "/b.txt");
  SetMode(src() + "/b.txt", 0600);
  RunResult chmod = Run({"b", "set.kvt"});
  ASSERT_EQ(chmod.exit_code, 0) << chmod.out;
  // The file counts as one copied and one updated, but with 0 bytes, since no data moved.
  EXPECT_TRUE(EndsWith(chmod.out, BackupTotals(1, 0, 0, 0, 1))) << chmod.out;
  EXPECT_EQ(FileMode(dst() + "/b.txt"), 0600u);
  // A copy that replaced the file would have given it another identity.
  EXPECT_EQ(FileIdentity(dst() + "/b.txt"), copy);
  EXPECT_NE(ReadFile(set()).find(FileLine("b.txt", kT1, 5, 32, 0600)), std::string::npos);
#endif

  // Shows that the new time and the new bits were both recorded; otherwise one of the two files
  // would be found changed again.
  RunResult again = Run({"b", "set.kvt"});
  ASSERT_EQ(again.exit_code, 0);
  EXPECT_TRUE(EndsWith(again.out, BackupTotals(0, 0, 0, 0, 0))) << again.out;
}

// Value 1 leaves both files alone, 2 overwrites the destination, 3 copies the newer file back to
// the source and 0 asks. The answers o, c and d lead to the same three results as 2, 3 and 1. The
// value 7 acts like 1 and asks nothing.
TEST_F(BackupE2E, NewerDestinationFileFollowsThePolicyOrTheAnswer) {
  struct Case {
    const char* newer_file;
    const char* answer;
    const char* dst_after;
    const char* src_after;
    int updated;
  } cases[] = {
      {"1", "", "newer on dst", "old src", 0},       {"2", "", "old src", "old src", 1},
      {"3", "", "newer on dst", "newer on dst", 1},  {"0", "o", "old src", "old src", 1},
      {"0", "c", "newer on dst", "newer on dst", 1}, {"0", "d", "newer on dst", "old src", 0},
      {"7", "", "newer on dst", "old src", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("NewerFile=") + c.newer_file + " answer=" + c.answer);
    KelmotSandbox box;
    WriteFile(box.IniPath(), std::string("[COMMON]\r\nNewerFile=") + c.newer_file + "\r\n");
    WriteFile(box.Path("src/a.txt"), "old src");
    SetMtime(box.Path("src/a.txt"), kT1);
    WriteFile(box.Path("dst/a.txt"), "newer on dst");
    SetMtime(box.Path("dst/a.txt"), kT2);
    WriteFile(box.Path("set.kvt"), OnePairSet(box.Path("src"), box.Path("dst")));
    // The answer is a single letter without a line end; it is empty in the cases where no question
    // is expected.
    RunResult r = box.Run({"b", "set.kvt"}, c.answer);
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(ReadFile(box.Path("dst/a.txt")), c.dst_after);
    EXPECT_EQ(ReadFile(box.Path("src/a.txt")), c.src_after);
    bool asked = std::string(c.newer_file) == "0";
    // Compares two booleans, so the test fails both when the question is missing for 0 and when it
    // shows up for another value.
    EXPECT_EQ(r.out.find("file \"a.txt\" on Destination is newer than on Source!  Don't "
                         "touch/Overwrite/Copy to source\r\n") != std::string::npos,
              asked);
    // A copy back to the source counts as an update just like an overwrite of the destination;
    // leaving the files alone counts 0.
    EXPECT_NE(r.out.find("   updated files:" + std::to_string(c.updated) + "\r\n"),
              std::string::npos)
        << r.out;
  }
}

TEST_F(BackupE2E, DifferencesReportAsksAndARefusedPairIsNotCopied) {
  Source("a.txt", "hello", kT1);
  Source("b.txt", "world!", kT1);
  MakeDir(dst());
  WriteFile(set(), OnePairSet(src(), dst()));
  const std::string report = "\r\nApply differences from " + src() + Native("/") + " to " + dst() +
                             Native("/") +
                             "\r\n"
                             "Files to copy from Source to Destination:\r\nFiles: 2\r\nbytes: "
                             "11\r\n\r\nFiles to copy from Destination to Source:\r\nFiles: "
                             "0\r\nbytes: 0\r\n\r\nApply changes? (y/n)\r\n";

  RunResult refused = Run({"b", "set.kvt", "/d"}, "n\n");
  ASSERT_EQ(refused.exit_code, 0);
  EXPECT_NE(refused.out.find(report), std::string::npos) << refused.out;
  EXPECT_FALSE(Exists(dst() + Native("/a.txt")));
  // The two files are still reported as found new, although refusing the pair left 0 copied. The
  // exit code stays 0, as a refusal is no error.
  EXPECT_TRUE(EndsWith(refused.out, BackupTotals(0, 0, 0, 2, 0))) << refused.out;

  // The refused run must not have recorded the files as copied, or this one would find nothing to
  // do.
  RunResult applied = Run({"b", "set.kvt", "/d"}, "y\n");
  ASSERT_EQ(applied.exit_code, 0);
  EXPECT_EQ(ReadFile(dst() + Native("/b.txt")), "world!");
  EXPECT_TRUE(EndsWith(applied.out, BackupTotals(2, 11, 0, 2, 0))) << applied.out;

  // No input is given because no question should come. The output ends with this message, with no
  // totals after it.
  RunResult nothing = Run({"b", "set.kvt", "/d"});
  EXPECT_TRUE(EndsWith(nothing.out, "no differences\r\n")) << nothing.out;
}

TEST_F(BackupE2E, CompareOnlyWaitsForAKeyAndChangesNothing) {
  Source("a.txt", "hello", kT1);
  MakeDir(dst());
  const std::string before = OnePairSet(src(), dst());
  WriteFile(set(), before);
  RunResult r = Run({"b", "set.kvt", "/c"}, "x");
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("\r\ndifferences from " + src() + Native("/") + " to " + dst() +
                       Native("/") + "\r\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("Press any key...\r\n"), std::string::npos);
  EXPECT_TRUE(EndsWith(r.out, BackupTotals(0, 0, 0, 1, 0))) << r.out;
  EXPECT_FALSE(Exists(dst() + Native("/a.txt")));
  // Not even the trailing separators are added to the roots, which a copying run does when it
  // saves.
  EXPECT_EQ(ReadFile(set()), before);
}

// With CheckAttr=0 the copy gets the mode of a new file; with 1 it keeps the source's 0444.
TEST_F(BackupE2E, ReadOnlySourceCopyLosesItsProtectionUnlessAttributesAreChecked) {
  for (const char* check : {"0", "1"}) {
    SCOPED_TRACE(std::string("CheckAttr=") + check);
    KelmotSandbox box;
    WriteFile(box.IniPath(), std::string("[COMMON]\r\nCheckAttr=") + check + "\r\n");
    WriteFile(box.Path("src/ro.txt"), "locked");
    SetMtime(box.Path("src/ro.txt"), kT1);
    // Comes last, since an ordinary user could no longer write the content once the file is
    // read-only.
    SetMode(box.Path("src/ro.txt"), 0444);
    MakeDir(box.Path("dst"));
    WriteFile(box.Path("set.kvt"), OnePairSet(box.Path("src"), box.Path("dst")));
    RunResult r = box.Run({"b", "set.kvt", "/v"});
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(ReadFile(box.Path("dst/ro.txt")), "locked");
    EXPECT_EQ(FileMode(box.Path("dst/ro.txt")), std::string(check) == "0" ? kNewFileMode : 0444u);
    // The entry is the same for both settings: it describes the source file, not the copy, so it
    // holds 0444 even where the copy is writable. The attribute value is 33 here, against 32 for
    // the writable files.
    EXPECT_NE(ReadFile(box.Path("set.kvt")).find(FileLine("ro.txt", kT1, 6, 33, 0444)),
              std::string::npos);
  }
}

TEST_F(BackupE2E, OtherDestinationReceivesTheCopiesAndTheSetFileKeepsTheDestination) {
  Source("a.txt", "hello", kT1);
  MakeDir(dst());
  MakeDir(box_.Path("alt"));
  WriteFile(set(), OnePairSet(src(), dst(), "", box_.Path("alt")));
  RunResult r = Run({"b", "set.kvt", "/v"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(ReadFile(box_.Path("alt/a.txt")), "hello");
  EXPECT_FALSE(Exists(dst() + Native("/a.txt")));
  // The entry is recorded although the file went to the other folder and dst stays empty. Both
  // destination paths are saved with a trailing separator.
  EXPECT_EQ(ReadFile(set()),
            OnePairSet(src() + Native("/"), dst() + Native("/"), FileLine("a.txt", kT1, 5, 32),
                       box_.Path("alt") + Native("/")));
}

TEST_F(BackupE2E, SingleFilePairCopiesIntoItsDestinationDirectory) {
  Source("plan.xls", "numbers", kT1);
  Source("other.txt", "not this one", kT1);
  MakeDir(dst());
  // Written out by hand because the pair needs the *single line. The source names a file, and its
  // neighbour other.txt must stay out of the copy.
  WriteFile(set(), "[List0]\r\n*source=" + src() + Native("/plan.xls") +
                       "\r\n*destination=" + dst() + "\r\n*single\r\n");
  RunResult r = Run({"b", "set.kvt"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_TRUE(EndsWith(r.out, BackupTotals(1, 7, 0, 1, 0))) << r.out;
  EXPECT_EQ(ReadFile(dst() + Native("/plan.xls")), "numbers");
  EXPECT_FALSE(Exists(dst() + Native("/other.txt")));
  // Only the destination gains a trailing separator, since the source is a file. An empty
  // *adestination line is added on saving.
  EXPECT_EQ(ReadFile(set()), "[List0]\r\n*source=" + src() + Native("/plan.xls") +
                                 "\r\n*destination=" + dst() + Native("/") +
                                 "\r\n*adestination=\r\n*single\r\n" +
                                 FileLine("plan.xls", kT1, 7, 32));
  RunResult again = Run({"b", "set.kvt"});
  EXPECT_TRUE(EndsWith(again.out, BackupTotals(0, 0, 0, 0, 0))) << again.out;
}

// The message counts pairs from 1, so [List1], which has no destination, is reported as N2. The
// complete pairs before and after it are not run either.
TEST_F(BackupE2E, APairWithAnEmptyPathStopsTheCommandBeforeAnyScan) {
  Source("a.txt", "hello", kT1);
  WriteFile(set(), OnePairSet(src(), dst()) + "[List1]\r\n*source=" + src() +
                       "\r\n[List2]\r\n*source=" + src() + "\r\n*destination=" + dst() + "\r\n");
  RunResult r = Run({"b", "set.kvt"});
  ASSERT_EQ(r.exit_code, 2);  // nothing was backed up
  // The whole output is compared, so neither scan messages nor totals may appear.
  EXPECT_EQ(r.out, "destination path N2 is empty\r\n");
  EXPECT_FALSE(Exists(dst() + Native("/a.txt")));
}

TEST_F(BackupE2E, LogRecordsEachCopyAndTheTotals) {
  Source("a.txt", "hello", kT1);
  MakeDir(dst());
  WriteFile(set(), OnePairSet(src(), dst()));
  RunResult r = Run({"b", "set.kvt", "/l", "/v"});
  ASSERT_EQ(r.exit_code, 0);
  std::string log = ReadFile(box_.DefaultLogPath());
  // The lines are looked up one by one, so their order in the log is not checked. The literals are
  // wrapped in std::string because a braced list in a range-for needs elements of one type.
  for (const std::string& line :
       {"copy file " + src() + Native("/a.txt") + " to " + dst() + Native("/a.txt") + "\r\n",
        std::string("Total: Copied 1 bytes 5   Errors 0\r\n"),
        std::string("        found new files 1   update files 0\r\n"),
        std::string("new file on source a.txt\r\n")}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\nin\n" << log;
  }
}

#ifndef _WIN32
// A terminal: POSIX only (pseudo-terminals).
TEST_F(BackupE2E, AQuestionIsAnsweredFromTheTerminal) {
  Source("a.txt", "hello", kT1);
  MakeDir(dst());
  WriteFile(set(), OnePairSet(src(), dst()));
  PtyRun run(box_, {"b", "set.kvt", "/d"});
  // Waiting for the prompt makes sure that the key answers the question and is not sent before the
  // process is ready for it.
  ASSERT_TRUE(run.WaitFor("Apply changes? (y/n)")) << run.output();
  // One key without a line end is enough on a terminal.
  run.Send("y");
  RunResult r = run.Finish();
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFile(dst() + Native("/a.txt")), "hello");
}
#endif  // _WIN32

#ifndef _WIN32
// A tmpfs mount: POSIX only.
// A real full disk: a small tmpfs as the destination (needs root).
TEST_F(BackupE2E, FullDiskAsksAbortRetryIgnore) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  // The mount point has to exist before the mount.
  MakeDir(dst());
  if (mount("tmpfs", dst().c_str(), "tmpfs", 0, "size=96k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  // Created only after the mount succeeded, and runs on an early return from a failed ASSERT too.
  // As a local of the test body it goes before the fixture's box_, so the mount is detached by the
  // time the sandbox is destroyed.
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{dst()};
  Settings("CheckFree=1\r\n");
  // One file of 60 KiB fits into the 96 KiB, which leaves at most 36 KiB, too little for a second
  // one.
  const std::string big(60 * 1024, 'x');
  Source("1.bin", big, kT1);
  Source("2.bin", big, kT1);
  Source("3.bin", big, kT1);
  Source("4.bin", big, kT1);
  WriteFile(set(), OnePairSet(src(), dst()));
  // 1.bin fits; 2.bin: Retry, then Ignore; 3.bin: Abort (4.bin never tried).
  RunResult r = Run({"b", "set.kvt"}, "r\ni\na\n");
  ASSERT_EQ(r.exit_code, 2);
  const std::string question = "Not enought room to copy ";
  size_t asked = 0;
  for (size_t at = r.out.find(question); at != std::string::npos;
       at = r.out.find(question, at + 1)) {
    ++asked;
  }
  // 2.bin is asked about twice, as Retry finds no more room than before, and 3.bin once. A
  // question about 4.bin would make it 4.
  EXPECT_EQ(asked, 3u) << r.out;
  EXPECT_NE(r.out.find("Not enought room to copy 2.bin to " + dst() + Native("/") +
                       " Abort/Retry/Ignore\r\n"),
            std::string::npos);
  // 2.bin and 3.bin given up, and 4.bin, which the Abort left, counted with them.
  EXPECT_NE(r.out.find("Copying aborted: 1 more files not copied\r\n"), std::string::npos);
  // One file copied, three errors for 2.bin, 3.bin and 4.bin, and four files found new.
  EXPECT_TRUE(EndsWith(r.out, BackupTotals(1, 60 * 1024, 3, 4, 0))) << r.out;
  EXPECT_EQ(ReadFile(dst() + Native("/1.bin")), big);
  EXPECT_FALSE(Exists(dst() + Native("/2.bin")));
  EXPECT_FALSE(Exists(dst() + Native("/4.bin")));
  // Only 1.bin is recorded as being on the destination.
  std::string saved = ReadFile(set());
  // Recording a file that was given up would make the next run take it for copied and skip it.
  EXPECT_NE(saved.find("1.bin | "), std::string::npos);
  EXPECT_EQ(saved.find("2.bin | "), std::string::npos);

  // Nobody to answer (cron): every file that did not fit is an error, and the
  // run fails.
  r = Run({"b", "set.kvt"}, "");
  EXPECT_EQ(r.exit_code, 2) << r.out;
  EXPECT_NE(r.out.find("No answer to the question above (the input has ended); taken as no"),
            std::string::npos)
      << r.out;
  // Three new files instead of four, because 1.bin is in the saved list; the other three still do
  // not fit, so each becomes an error.
  EXPECT_TRUE(EndsWith(r.out, BackupTotals(0, 0, 3, 3, 0))) << r.out;
}
#endif  // _WIN32

}  // namespace
}  // namespace kelmot::test
