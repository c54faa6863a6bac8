// End-to-end tests of the Synchronize command: the real binary on real trees.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/e2e_util.h"
#include "support/run_binary.h"

namespace kelmot::test {
namespace {

// Runs the Synchronize command in a fresh sandbox for each case and checks what a user would find
// afterwards: exit code, printed totals, files on both sides and the rewritten set file. A test
// first lays out the trees, the ini file and a set file whose list stands for the previous run,
// and then makes its edits, so that they count as changes since that run. The command's answers
// come in as prepared input. Where the log is checked as well, the run is given /l.
constexpr long long kT1 = 1600000000;
// Later than kT1, so a file stamped with it is the newer of two. Fixed times let the stored list
// be written to match the files exactly.
constexpr long long kT2 = 1650000000;

// Builds the closing block of the output byte for byte, CR LF included. Callers compare it with
// EndsWith, so anything printed after the totals fails the test too.
std::string SyncTotals(int copied, long long bytes, int deleted, int errors, int found_new,
                       int updated, int to_delete) {
  return "   Copied:" + std::to_string(copied) + " bytes " + std::to_string(bytes) +
         "\r\n   Deleted:" + std::to_string(deleted) + "\r\n   Errors:" + std::to_string(errors) +
         "\r\n\r\nFound:\r\n   new files:" + std::to_string(found_new) +
         "\r\n   updated files:" + std::to_string(updated) +
         "\r\n   to delete files:" + std::to_string(to_delete) + "\r\n";
}

// A source and a destination that share a.txt; the destination also holds
// only-dst.txt and sub/old.txt, recorded in the stored destination list
// unless `stored_list` is false (a first run).
struct Trees {
  // Writes the files and then a set file that agrees with them, so any edit made after
  // construction is a change since the last run.
  explicit Trees(const KelmotSandbox& box, const std::string& exist_file = "",
                 bool stored_list = true)
      : box(box) {
    // With no policy given the ini file is left alone, so a test may write its own settings before
    // it constructs Trees.
    if (!exist_file.empty()) {
      WriteFile(box.IniPath(), "[COMMON]\r\nExistFile=" + exist_file + "\r\n");
    }
    // Same content and time on both sides, so a.txt adds nothing to the totals unless a test
    // changes it.
    Put("src/a.txt", "same", kT1);
    Put("dst/a.txt", "same", kT1);
    Put("dst/only-dst.txt", "dest only", kT2);
    Put("dst/sub/old.txt", "old", kT1);
    // Times and sizes repeat what was just written: "same" is 4 bytes, "dest only" 9 and "old" 3.
    // As the source lacks the last two, the list makes them files deleted there.
    WriteFile(box.Path("set.kvt"),
              OnePairSet(box.Path("src/"), box.Path("dst/"),
                         !stored_list ? ""
                                      : FileLine("a.txt", kT1, 4, 32) +
                                            FileLine("only-dst.txt", kT2, 9, 32) +
                                            FileLine("sub/old.txt", kT1, 3, 32)));
  }
  // The time is set last because writing the content would stamp the file with the current time.
  void Put(const std::string& key, const std::string& content, long long mtime) const {
    WriteFile(box.Path(key), content);
    SetMtime(box.Path(key), mtime);
  }
  // Only a reference: the sandbox must outlive this object, so tests declare it first.
  const KelmotSandbox& box;
};

// A first run, without a stored list: the destination-only files are decided
// by ExistFile alone (the two-way sync's cases are in two_way_e2e_test.cc).
TEST(SyncE2E, AFirstRunDecidesDestinationOnlyFilesByTheExistFilePolicyOrTheAnswers) {
  // One policy or set of answers with its outcome. In the fourth row "e" erases only-dst.txt and
  // "c" copies sub/old.txt back, which gives one new file, one to delete, one deleted and 3 bytes
  // copied.
  struct Case {
    const char* exist_file;
    const char* answers;  // one per destination-only file: only-dst.txt, sub/old.txt
    bool only_dst_on_dst, only_dst_on_src, old_on_dst, old_on_src;
    int found_new, to_delete, deleted;
  } cases[] = {
      {"1", "", true, false, true, false, 0, 0, 0},
      {"2", "", false, false, false, false, 0, 2, 2},
      {"3", "", true, true, true, true, 2, 0, 0},
      {"0", "e\nc\n", false, false, true, true, 1, 1, 1},
      {"0", "d\nx\n", true, false, true, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("ExistFile=") + c.exist_file);
    KelmotSandbox box;
    Trees trees(box, c.exist_file, /*stored_list=*/false);
    RunResult r = box.Run({"s", "set.kvt"}, c.answers);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(Exists(box.Path("dst/only-dst.txt")), c.only_dst_on_dst);
    EXPECT_EQ(Exists(box.Path("src/only-dst.txt")), c.only_dst_on_src);
    EXPECT_EQ(Exists(box.Path("dst/sub/old.txt")), c.old_on_dst);
    EXPECT_EQ(Exists(box.Path("src/sub/old.txt")), c.old_on_src);
    if (c.old_on_src) {
      // A copy back carries the time of the destination file, not the time of the run.
      EXPECT_EQ(MtimeSeconds(box.Path("src/sub/old.txt")), kT1);
    }
    // a.txt is equal on both sides, so the copies are exactly the new files. Under policy 3 that
    // is 2 files and 9 + 3 = 12 bytes.
    int copied = c.found_new;
    long long bytes = (c.only_dst_on_src ? 9 : 0) + (c.old_on_src ? 3 : 0);
    EXPECT_TRUE(
        EndsWith(r.out, SyncTotals(copied, bytes, c.deleted, 0, c.found_new, 0, c.to_delete)))
        << r.out;
    // Only ExistFile=0 puts the question; the other policies must decide without printing it.
    bool asked = std::string(c.exist_file) == "0";
    EXPECT_EQ(r.out.find("file \"only-dst.txt\" exits on Destination but not on Source!  Don't "
                         "touch/Erase/Copy to source\r\n") != std::string::npos,
              asked);
    // Deleted files leave the stored list; everything else stays in it.
    std::string saved = ReadFile(box.Path("set.kvt"));
    EXPECT_EQ(saved.find("only-dst.txt | ") != std::string::npos, c.only_dst_on_dst);
    // The list is saved with the platform's own separator, so the key is converted before the
    // search.
    EXPECT_EQ(saved.find(Native("sub/old.txt") + " | ") != std::string::npos, c.old_on_dst);
  }
}

TEST(SyncE2E, NewAndChangedFilesGoBothWaysWithoutAQuestion) {
  for (bool stored_list : {true, false}) {
    SCOPED_TRACE(stored_list ? "with a stored list" : "first run");
    KelmotSandbox box;
    // NewerFile=0 is the setting that asks about conflicts, so a change on one side only must get
    // through without reaching that question. Trees is given no policy below and keeps this file.
    WriteFile(box.IniPath(), "[COMMON]\r\nNewerFile=0\r\n");
    Trees trees(box, "", stored_list);
    // These edits must follow the construction of Trees, which would otherwise overwrite a.txt and
    // list it as already changed.
    trees.Put("src/new.txt", "brand new", kT2);
    // Changed on the destination since the last run (a first run: newer there).
    trees.Put("dst/a.txt", "changed on dst", kT2);
    RunResult r = box.Run({"s", "set.kvt", "/l"});
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.find("is newer than on Source"), std::string::npos);  // never asked
    EXPECT_EQ(ReadFile(box.Path("dst/new.txt")), "brand new");
    EXPECT_EQ(ReadFile(box.Path("src/a.txt")), "changed on dst");
    // The bytes counted for a copy back: the destination file's with a
    // stored list, the source record's in a first run.
    const int back = stored_list ? 14 : 4;
    EXPECT_TRUE(EndsWith(r.out, "Total:\r\n" + SyncTotals(2, 9 + back, 0, 0, 1, 1, 0))) << r.out;
    std::string log = ReadFile(box.DefaultLogPath());
    EXPECT_NE(
        log.find("SyncTotal: Copied 2  bytes " + std::to_string(9 + back) + "   Errors 0\r\n"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("        found new files 1   update files 1   to delete files 0\r\n"),
              std::string::npos);
  }
}

// Answering "n" must drop the whole pair: no copy, no deletion and no rewritten list.
TEST(SyncE2E, ARefusedPairKeepsBothItsCopiesAndItsDeletions) {
  KelmotSandbox box;
  Trees trees(box, "2");
  trees.Put("src/new.txt", "brand new", kT2);
  const std::string before = ReadFile(box.Path("set.kvt"));
  RunResult r = box.Run({"s", "set.kvt", "/d"}, "n\n");
  ASSERT_EQ(r.exit_code, 0);
  // The two deletions are only-dst.txt with 9 bytes and sub/old.txt with 3, hence 12.
  EXPECT_NE(r.out.find("Files to delete:\r\nFiles: 2\r\nbytes: 12\r\n\r\nApply changes? (y/n)"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(Exists(box.Path("dst/new.txt")));
  EXPECT_TRUE(Exists(box.Path("dst/only-dst.txt")));
  EXPECT_TRUE(Exists(box.Path("dst/sub/old.txt")));
  // Compared whole, because an entry added for new.txt or dropped for a kept file would mislead
  // the next run about what both sides share.
  EXPECT_EQ(ReadFile(box.Path("set.kvt")), before);
}

// Builds its own trees, since the destination-only files of Trees would be differences.
TEST(SyncE2E, NoDifferencesWithShowDiffPrintsTotalsWithoutTheTotalLine) {
  KelmotSandbox box;
  WriteFile(box.Path("src/a.txt"), "same");
  SetMtime(box.Path("src/a.txt"), kT1);
  WriteFile(box.Path("dst/a.txt"), "same");
  SetMtime(box.Path("dst/a.txt"), kT1);
  WriteFile(box.Path("set.kvt"),
            OnePairSet(box.Path("src/"), box.Path("dst/"), FileLine("a.txt", kT1, 4, 32)));
  RunResult r = box.Run({"s", "set.kvt", "/d", "/v"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_TRUE(EndsWith(r.out, "no differences\r\n" + SyncTotals(0, 0, 0, 0, 0, 0, 0))) << r.out;
}

// One refused deletion makes the exit code 2 but does not stop the other one. On POSIX a file's
// own mode does not prevent its removal, so the refusal has to come from the command.
TEST(SyncE2E, AReadOnlyDestinationFileIsNotDeleted) {
  KelmotSandbox box;
  Trees trees(box, "2");
  SetMode(box.Path("dst/only-dst.txt"), 0444);
  // The stored list knows it read-only: it is unchanged on the destination.
  std::string set = ReadFile(box.Path("set.kvt"));
  // Must be the very text that Trees wrote: if it were not found, replace would throw
  // std::out_of_range.
  const std::string line = FileLine("only-dst.txt", kT2, 9, 32);
  set.replace(set.find(line), line.size(), FileLine("only-dst.txt", kT2, 9, 33, 0444));
  WriteFile(box.Path("set.kvt"), set);
  RunResult r = box.Run({"s", "set.kvt"});
  ASSERT_EQ(r.exit_code, 2);
  EXPECT_NE(r.out.find("Can't delete file " + box.Path("dst/only-dst.txt") + " " +
                       kAccessDeniedError + "\r\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(Exists(box.Path("dst/only-dst.txt")));
  EXPECT_FALSE(Exists(box.Path("dst/sub/old.txt")));
  std::string saved = ReadFile(box.Path("set.kvt"));
  // The file that stayed keeps its entry, so the next run can decide it again; the deleted one
  // loses its entry.
  EXPECT_NE(saved.find("only-dst.txt | "), std::string::npos);
  EXPECT_EQ(saved.find(Native("sub/old.txt") + " | "), std::string::npos);
}

TEST(SyncE2E, AMissingSourceRootNeverEmptiesItsBackup) {
  // The two policies that act on such files: 2 would delete them from the destination, 3 would
  // copy them into the source.
  for (const char* policy : {"2", "3"}) {
    SCOPED_TRACE(std::string("ExistFile=") + policy);
    KelmotSandbox box;
    Trees trees(box, policy);
    // The source disappears (an unmounted disk, a typo in the set file).
    std::string set = ReadFile(box.Path("set.kvt"));
    // The key is part of the search text, so only the source root is redirected and the
    // destination stays real.
    std::string from = "*source=" + box.Path("src/");
    set.replace(set.find(from), from.size(), "*source=" + box.Path("gone/"));
    WriteFile(box.Path("set.kvt"), set);
    RunResult r = box.Run({"s", "set.kvt", "/l"});
    ASSERT_EQ(r.exit_code, 2);  // the pair was left undecided
    EXPECT_TRUE(Exists(box.Path("dst/only-dst.txt")));
    EXPECT_TRUE(Exists(box.Path("dst/sub/old.txt")));
    EXPECT_TRUE(Exists(box.Path("dst/a.txt")));
    // The absent root must not be created either, or the next run would find an empty source and
    // take every file as deleted.
    EXPECT_FALSE(Exists(box.Path("gone")));
    EXPECT_NE(r.out.find(box.Path("gone/")), std::string::npos) << r.out;
    EXPECT_NE(ReadFile(box.DefaultLogPath()).find(box.Path("gone/")), std::string::npos);
  }
}

// Each listed path is absent from the source, so under ExistFile=2 an accepted entry would look
// like a file to delete.
TEST(SyncE2E, ACraftedSetFileCannotReachOutsideThePairsRoots) {
  KelmotSandbox box;
  WriteFile(box.IniPath(), "[COMMON]\r\nExistFile=2\r\n");
  WriteFile(box.Path("victim.txt"), "precious");
  WriteFile(box.Path("dst/sub/victim.txt"), "precious too");
  // Gives the pair a source that exists, so the run is not left undecided before the list matters.
  WriteFile(box.Path("src/a.txt"), "a");
  // The entries climb out at once, name an absolute path, climb out by way of a subfolder, and
  // spell a file inside the destination with a leading "./".
  WriteFile(box.Path("set.kvt"),
            OnePairSet(box.Path("src/"), box.Path("dst/"),
                       "../victim.txt | 1 | 8 | 32\r\n" + box.Path("victim.txt") +
                           " | 1 | 8 | 32\r\nsub/../../victim.txt | 1 | 8 | 32\r\n"
                           "./sub/victim.txt | 1 | 8 | 32\r\n"));
  RunResult r = box.Run({"s", "set.kvt"});
  // Rejected lines are reported but do not fail the run.
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(ReadFile(box.Path("victim.txt")), "precious");
  EXPECT_EQ(ReadFile(box.Path("dst/sub/victim.txt")), "precious too");
  EXPECT_NE(r.out.find("Error in set.kvt line 5 \"../victim.txt | 1 | 8 | 32\""), std::string::npos)
      << r.out;
}

#ifndef _WIN32
// Names that a plain file line cannot carry (blanks at the ends, "|", line
// ends, control bytes, what reads like a header or a key line) are recorded
// too: a second run copies nothing, and such a file whose source is gone is
// deleted under ExistFile=2. The log shows them escaped.
TEST(SyncE2E, EveryNameIsRecordedSoItIsCopiedOnceAndDeletedWhenGone) {
  KelmotSandbox box;
  WriteFile(box.IniPath(), "[COMMON]\r\nExistFile=2\r\nLogLevel=4\r\n");
  // "%41" would come back as "A" if it were read as a percent escape, and "sub/ both " puts the
  // blanks below a folder.
  const std::vector<std::string> names = {
      " lead",   "trail ", "a|b",   "cr\rx",   "lf\nx",      "esc\x1B[31mred", "bel\a",
      "csi\x9B", "%41",    "*star", "[List1]", "sub/ both ", "tab\tmid",       "end\x1A"};
  for (const std::string& name : names) {
    // Each file contains its own name, so a copy that landed under another name shows up below.
    WriteFile(box.Path("src/" + name), name);
    SetMtime(box.Path("src/" + name), kT1);
  }
  MakeDir(box.Path("dst"));
  WriteFile(box.Path("set.kvt"), OnePairSet(box.Path("src/"), box.Path("dst/")));
  const int count = static_cast<int>(names.size());

  RunResult first = box.Run({"s", "set.kvt", "/l", "/v"});
  ASSERT_EQ(first.exit_code, 0) << first.out;
  for (const std::string& name : names) EXPECT_EQ(ReadFile(box.Path("dst/" + name)), name);
  const std::string log = ReadFile(box.DefaultLogPath());
  EXPECT_NE(log.find("esc\\x1b[31mred"), std::string::npos);
  EXPECT_NE(log.find("lf\\x0ax"), std::string::npos);
  EXPECT_NE(log.find("csi\\x9b"), std::string::npos);
  for (char c : {'\x1B', '\a', '\x9B', '\t', '\x1A'}) EXPECT_EQ(log.find(c), std::string::npos);
  // A raw line feed from the name "lf\nx" would follow an "f" instead of a CR and be caught here.
  for (size_t at = log.find('\n'); at != std::string::npos; at = log.find('\n', at + 1)) {
    ASSERT_EQ(log[at - 1], '\r') << "a line end of the log that is no CR LF";
  }

  RunResult second = box.Run({"s", "set.kvt", "/v"});
  ASSERT_EQ(second.exit_code, 0);
  // Nothing is copied only if each name reads back from the set file as the same key it was saved
  // under.
  EXPECT_TRUE(EndsWith(second.out, SyncTotals(0, 0, 0, 0, 0, 0, 0))) << second.out;

  // Only files are removed. The source root itself remains, so this is a real deletion and not the
  // absent root that leaves a pair undecided.
  for (const std::string& name : names) ASSERT_EQ(std::remove(box.Path("src/" + name).c_str()), 0);
  RunResult gone = box.Run({"s", "set.kvt", "/v"});
  ASSERT_EQ(gone.exit_code, 0);
  EXPECT_TRUE(EndsWith(gone.out, SyncTotals(0, 0, count, 0, 0, 0, count))) << gone.out;
  for (const std::string& name : names) EXPECT_FALSE(Exists(box.Path("dst/" + name))) << name;
}
#endif

}  // namespace
}  // namespace kelmot::test
