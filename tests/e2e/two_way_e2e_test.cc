// End-to-end tests of the two-way sync: the Synchronize command on a pair
// whose set file holds the list both sides shared after the last run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e/e2e_util.h"
#include "support/run_binary.h"

namespace kelmot::test {
namespace {

// POSIX only for now: under the folded key rule of Windows a case-only rename
// is one key spelt anew, and the tables here are written for the exact rule.
#ifndef _WIN32

constexpr long long kBase = 1600000000;  // the version both sides shared
constexpr long long kOnSource = 1650000000;
constexpr long long kOnDest = 1660000000;

// The words of a blank-separated text.
std::set<std::string> Words(const std::string& text) {
  std::set<std::string> words;
  for (size_t at = 0; at < text.size();) {
    size_t end = std::min(text.find(' ', at), text.size());
    if (end > at) words.insert(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// Every file below `root` as "key=content", keys with '/'; conflict copies
// with their time stamp left out ("f.conflict.txt"), and so the version
// folders (".kelmot-versions/T/f.txt").
std::set<std::string> Tree(const std::string& root) {
  namespace fs = std::filesystem;
  static const std::regex conflict(R"(\.conflict-\d{4}-\d\d-\d\d_\d{6}(-\d+)?)");
  static const std::regex version(R"(^\.kelmot-versions/\d{4}-\d\d-\d\d_\d{6}/)");
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(FsPath(root))) {
    if (!entry.is_regular_file()) continue;
    const std::u8string key = fs::relative(entry.path(), FsPath(root)).generic_u8string();
    const std::u8string path = entry.path().u8string();
    std::string name =
        std::regex_replace(std::string(key.begin(), key.end()), conflict, ".conflict");
    name = std::regex_replace(name, version, ".kelmot-versions/T/");
    files.insert(name + "=" + ReadFile(std::string(path.begin(), path.end())));
  }
  return files;
}

// The keys of the saved list, with '/', in their saved order.
std::string SavedKeys(const std::string& set_file) {
  std::string text = ReadFile(set_file), keys;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 2;
    size_t bar = line.find(" | ");
    if (bar == std::string::npos) continue;
    std::string key = line.substr(0, bar);
    std::replace(key.begin(), key.end(), kSeparator, '/');
    keys += (keys.empty() ? "" : " ") + key;
  }
  return keys;
}

// What one side did to f.txt (content "base" on both sides after the last
// run) since then.
enum Op { kUnchanged, kChanged, kDeleted, kRenamed, kCaseRenamed, kFolder };

void Apply(const KelmotSandbox& box, const std::string& side, Op op) {
  const std::string f = box.Path(side + "/f.txt");
  const std::string tag = side == "src" ? "S" : "D";
  switch (op) {
    case kUnchanged:
      return;
    case kChanged:
      WriteFile(f, tag + "2");
      SetMtime(f, side == "src" ? kOnSource : kOnDest);
      return;
    case kDeleted:
      std::filesystem::remove(FsPath(f));
      return;
    case kRenamed:
      std::filesystem::rename(FsPath(f), FsPath(box.Path(side + "/g.txt")));
      return;
    case kCaseRenamed:
      std::filesystem::rename(FsPath(f), FsPath(box.Path(side + "/F.txt")));
      return;
    case kFolder:
      std::filesystem::remove(FsPath(f));
      WriteFile(box.Path(side + "/f.txt/in.txt"), tag + "-in");
      SetMtime(box.Path(side + "/f.txt/in.txt"), side == "src" ? kOnSource : kOnDest);
      return;
  }
}

// Both sides hold keep.txt (so that neither root is ever empty) and f.txt,
// and so does the stored list.
void SharedState(const KelmotSandbox& box, const std::string& ini) {
  WriteFile(box.IniPath(), "[COMMON]\r\n" + ini);
  for (const char* side : {"src", "dst"}) {
    for (const char* name : {"/keep.txt", "/f.txt"}) {
      const std::string path = box.Path(std::string(side) + name);
      WriteFile(path, name[1] == 'k' ? "keep" : "base");
      SetMtime(path, kBase);
    }
  }
  WriteFile(box.Path("set.kvt"),
            OnePairSet(box.Path("src/"), box.Path("dst/"),
                       FileLine("f.txt", kBase, 4, 32) + FileLine("keep.txt", kBase, 4, 32)));
}

// The classic cases of a two-way sync, each side's change against each of
// the other's, with deletions passed on (ExistFile 2) and the source winning
// conflicts (NewerFile 2). `dst` empty: the destination ends as the source.
TEST(TwoWaySyncE2E, EachSidesChangeMeetsEachOfTheOthers) {
  struct Case {
    Op src_op, dst_op;
    const char* src;  // the source tree afterwards, keep.txt left out
    const char* dst;
    bool conflict;
  } cases[] = {
      {kUnchanged, kUnchanged, "f.txt=base", "", false},
      {kUnchanged, kChanged, "f.txt=D2", "", false},
      {kUnchanged, kDeleted, "", "", false},
      {kUnchanged, kRenamed, "g.txt=base", "", false},
      {kUnchanged, kCaseRenamed, "f.txt=base", "F.conflict.txt=base f.txt=base", true},
      {kUnchanged, kFolder, "f.txt=base", "f.conflict.txt/in.txt=D-in f.txt=base", true},
      {kChanged, kUnchanged, "f.txt=S2", "", false},
      {kChanged, kChanged, "f.txt=S2", "f.conflict.txt=D2 f.txt=S2", true},
      {kChanged, kDeleted, "f.txt=S2", "", true},
      {kChanged, kRenamed, "f.txt=S2 g.txt=base", "", true},
      {kChanged, kCaseRenamed, "f.txt=S2", "F.conflict.txt=base f.txt=S2", true},
      {kChanged, kFolder, "f.txt=S2", "f.conflict.txt/in.txt=D-in f.txt=S2", true},
      {kDeleted, kUnchanged, "", "", false},
      {kDeleted, kChanged, "", "f.conflict.txt=D2", true},
      {kDeleted, kDeleted, "", "", false},
      {kDeleted, kRenamed, "g.txt=base", "", false},
      {kDeleted, kCaseRenamed, "F.txt=base", "", false},
      {kDeleted, kFolder, "f.txt/in.txt=D-in", "", false},
      {kRenamed, kUnchanged, "g.txt=base", "", false},
      {kRenamed, kChanged, "g.txt=base", "f.conflict.txt=D2 g.txt=base", true},
      {kRenamed, kDeleted, "g.txt=base", "", false},
      {kRenamed, kRenamed, "g.txt=base", "", false},
      {kRenamed, kCaseRenamed, "F.txt=base g.txt=base", "", false},
      {kRenamed, kFolder, "f.txt/in.txt=D-in g.txt=base", "", false},
      {kCaseRenamed, kUnchanged, "F.txt=base", "F.txt=base f.conflict.txt=base", true},
      {kCaseRenamed, kChanged, "F.txt=base", "F.txt=base f.conflict.txt=D2", true},
      {kCaseRenamed, kDeleted, "F.txt=base", "", false},
      {kCaseRenamed, kRenamed, "F.txt=base g.txt=base", "", false},
      {kCaseRenamed, kCaseRenamed, "F.txt=base", "", false},
      {kCaseRenamed, kFolder, "F.txt=base f.txt/in.txt=D-in", "", false},
      {kFolder, kUnchanged, "f.txt/in.txt=S-in", "f.conflict.txt=base f.txt/in.txt=S-in", true},
      {kFolder, kChanged, "f.txt/in.txt=S-in", "f.conflict.txt=D2 f.txt/in.txt=S-in", true},
      {kFolder, kDeleted, "f.txt/in.txt=S-in", "", false},
      {kFolder, kRenamed, "f.txt/in.txt=S-in g.txt=base", "", false},
      {kFolder, kCaseRenamed, "F.txt=base f.txt/in.txt=S-in", "", false},
      {kFolder, kFolder, "f.txt/in.txt=S-in", "f.txt/in.conflict.txt=D-in f.txt/in.txt=S-in", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "source op " << c.src_op << ", destination op " << c.dst_op);
    KelmotSandbox box;
    SharedState(box, "ExistFile=2\r\nNewerFile=2\r\n");
    Apply(box, "src", c.src_op);
    Apply(box, "dst", c.dst_op);
    RunResult r = box.Run({"s", "set.kvt"});
    EXPECT_EQ(r.exit_code, c.conflict ? 2 : 0) << r.out;
    EXPECT_EQ(r.out.find("conflict: ") != std::string::npos, c.conflict) << r.out;
    const std::set<std::string> src = Words(std::string(c.src) + " keep.txt=keep");
    const std::set<std::string> dst = *c.dst ? Words(std::string(c.dst) + " keep.txt=keep") : src;
    EXPECT_EQ(Tree(box.Path("src")), src);
    EXPECT_EQ(Tree(box.Path("dst")), dst);
    // The saved list is what both sides now hold: the files on both, conflict
    // copies (on one side only) left out.
    std::set<std::string> shared;
    for (const std::string& w : src) {
      if (dst.count(w) != 0) shared.insert(w.substr(0, w.find('=')));
    }
    EXPECT_EQ(Words(SavedKeys(box.Path("set.kvt"))), shared);
  }
}

// A file on one side only: the stored list tells which case it is, and
// ExistFile acts on that knowledge. gone-src.txt was deleted on the source,
// new-dst.txt made on the destination, gone-dst.txt deleted on the destination.
TEST(TwoWaySyncE2E, AFileOnOneSideOnlyIsDecidedByWhatTheStoredListTells) {
  struct Case {
    const char* exist_file;
    const char* answers;  // for gone-src.txt, then new-dst.txt
    bool gone_src_on_dst, new_dst_on_src, gone_dst_on_src;
  } cases[] = {
      {"1", "", true, false, true},       {"2", "", false, true, false},
      {"3", "", true, true, true},        {"0", "e\nc\n", false, true, true},
      {"0", "d\nx\n", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ExistFile=" << c.exist_file << " answers " << c.answers);
    KelmotSandbox box;
    WriteFile(box.IniPath(), std::string("[COMMON]\r\nExistFile=") + c.exist_file + "\r\n");
    for (const char* path :
         {"src/a.txt", "dst/a.txt", "dst/gone-src.txt", "dst/new-dst.txt", "src/gone-dst.txt"}) {
      WriteFile(box.Path(path), "1234");
      SetMtime(box.Path(path), kBase);
    }
    WriteFile(box.Path("set.kvt"),
              OnePairSet(box.Path("src/"), box.Path("dst/"),
                         FileLine("a.txt", kBase, 4, 32) + FileLine("gone-dst.txt", kBase, 4, 32) +
                             FileLine("gone-src.txt", kBase, 4, 32)));
    RunResult r = box.Run({"s", "set.kvt"}, c.answers);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(Exists(box.Path("dst/gone-src.txt")), c.gone_src_on_dst);
    EXPECT_FALSE(Exists(box.Path("src/gone-src.txt")));  // never copied back
    EXPECT_EQ(Exists(box.Path("src/new-dst.txt")), c.new_dst_on_src);
    EXPECT_TRUE(Exists(box.Path("dst/new-dst.txt")));  // never deleted
    EXPECT_EQ(Exists(box.Path("src/gone-dst.txt")), c.gone_dst_on_src);
    EXPECT_FALSE(Exists(box.Path("dst/gone-dst.txt")));  // never copied again
    const bool asked = std::string(c.exist_file) == "0";
    EXPECT_EQ(r.out.find("file \"gone-src.txt\" was deleted on the source!  Don't "
                         "touch/Erase/Copy to source\r\n") != std::string::npos,
              asked)
        << r.out;
    EXPECT_EQ(r.out.find("file \"new-dst.txt\" is new on the destination!  Don't touch/Copy to "
                         "source\r\n") != std::string::npos,
              asked);
    EXPECT_EQ(r.out.find("file gone-dst.txt was deleted on the destination; it is left on the "
                         "source\r\n") != std::string::npos,
              c.gone_dst_on_src);
    // A file left on one side keeps its stored entry, so that the next run
    // finds the same case; the others are in the list when on both sides.
    const std::set<std::string> saved = Words(SavedKeys(box.Path("set.kvt")));
    EXPECT_EQ(saved.count("gone-src.txt") != 0, c.gone_src_on_dst);
    EXPECT_EQ(saved.count("new-dst.txt") != 0, c.new_dst_on_src);
    EXPECT_EQ(saved.count("gone-dst.txt") != 0, c.gone_dst_on_src);
  }
}

// A file changed on both sides: NewerFile picks the winner, or the user; the
// losing version is kept beside it, and a conflict resolved without a
// question makes the run's exit code 2.
TEST(TwoWaySyncE2E, AConflictIsResolvedByNewerFileAndItsLoserKept) {
  struct Case {
    const char* newer_file;
    const char* answers;
    const char* src;  // the trees afterwards
    const char* dst;
    int exit_code;
  } cases[] = {
      {"2", "", "f.txt=S2", "f.conflict.txt=D2 f.txt=S2", 2},
      {"3", "", "f.conflict.txt=S2 f.txt=D2", "f.txt=D2", 2},
      {"0", "o\n", "f.txt=S2", "f.conflict.txt=D2 f.txt=S2", 0},
      {"0", "c\n", "f.conflict.txt=S2 f.txt=D2", "f.txt=D2", 0},
      {"0", "d\n", "f.txt=S2", "f.txt=D2", 0},
      {"1", "", "f.txt=S2", "f.txt=D2", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "NewerFile=" << c.newer_file << " answers " << c.answers);
    KelmotSandbox box;
    SharedState(box, std::string("NewerFile=") + c.newer_file + "\r\n");
    Apply(box, "src", kChanged);
    Apply(box, "dst", kChanged);
    RunResult r = box.Run({"s", "set.kvt", "/l"}, c.answers);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    EXPECT_EQ(Tree(box.Path("src")), Words(std::string(c.src) + " keep.txt=keep"));
    EXPECT_EQ(Tree(box.Path("dst")), Words(std::string(c.dst) + " keep.txt=keep"));
    EXPECT_NE(r.out.find("conflict: f.txt changed on both sides; "), std::string::npos) << r.out;
    const std::string log = ReadFile(box.DefaultLogPath());
    EXPECT_NE(log.find("conflict: f.txt changed on both sides; "), std::string::npos) << log;
    if (std::string(c.src) == "f.txt=S2" && std::string(c.dst) == "f.txt=D2") {
      // Left: the stored entry is as it was, and the next run finds the
      // conflict again.
      EXPECT_NE(ReadFile(box.Path("set.kvt")).find(FileLine("f.txt", kBase, 4, 32)),
                std::string::npos);
      RunResult again = box.Run({"s", "set.kvt"}, c.answers);
      EXPECT_NE(again.out.find("conflict: f.txt changed on both sides; "), std::string::npos);
    } else {
      const std::regex kept(R"(conflict: kept .*f\.conflict-\d{4}-\d\d-\d\d_\d{6}\.txt)");
      EXPECT_TRUE(std::regex_search(r.out, kept)) << r.out;
      EXPECT_TRUE(std::regex_search(log, kept));
    }
  }
}

// Changes that only the exact fields of a record show are changes too:
// permission bits changed on one side reach the other (the destination file
// is given the bits and keeps its data; a source file is copied back), a
// different change on each side is a conflict (NewerFile 2: the source wins),
// and so is a file rewritten within the same second at the same size.
TEST(TwoWaySyncE2E, ChangesOfTheExactFieldsReachTheOtherSide) {
  struct Case {
    const char* what;
    unsigned src_mode, dst_mode;  // set on each side's f.txt after the last run
    long dst_nanoseconds;         // f.txt rewritten as "bas2" this much after kBase
    const char* src;              // the trees afterwards, keep.txt left out
    const char* dst;
    unsigned mode_after;  // of f.txt on both sides
    const char* copied;   // the totals' copy line
  } cases[] = {
      {"bits on the source", 0600, 0644, 0, "f.txt=base", "f.txt=base", 0600, "Copied:1 bytes 0"},
      {"bits on the destination", 0644, 0600, 0, "f.txt=base", "f.txt=base", 0600,
       "Copied:1 bytes 4"},
      {"the same bits on both", 0600, 0600, 0, "f.txt=base", "f.txt=base", 0600,
       "Copied:0 bytes 0"},
      {"other bits on each", 0600, 0640, 0, "f.txt=base", "f.conflict.txt=base f.txt=base", 0600,
       "Copied:1 bytes 4"},
      {"rewritten in the same second", 0644, 0644, 500, "f.txt=bas2", "f.txt=bas2", 0644,
       "Copied:1 bytes 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KelmotSandbox box;
    SharedState(box, "NewerFile=2\r\n");
    if (c.dst_nanoseconds != 0) {
      WriteFile(box.Path("dst/f.txt"), "bas2");
      SetMtime(box.Path("dst/f.txt"), kBase, c.dst_nanoseconds);
    }
    SetMode(box.Path("src/f.txt"), c.src_mode);
    SetMode(box.Path("dst/f.txt"), c.dst_mode);
    RunResult r = box.Run({"s", "set.kvt"});
    const bool conflict = *c.dst != 0 && std::string(c.src) != c.dst;
    EXPECT_EQ(r.exit_code, conflict ? 2 : 0) << r.out;
    EXPECT_NE(r.out.find(c.copied), std::string::npos) << r.out;
    EXPECT_EQ(Tree(box.Path("src")), Words(std::string(c.src) + " keep.txt=keep"));
    EXPECT_EQ(Tree(box.Path("dst")), Words(std::string(c.dst) + " keep.txt=keep"));
    EXPECT_EQ(FileMode(box.Path("src/f.txt")), c.mode_after);
    EXPECT_EQ(FileMode(box.Path("dst/f.txt")), c.mode_after);
    // Both sides agree now: the next run has nothing to do.
    RunResult again = box.Run({"s", "set.kvt"});
    EXPECT_EQ(again.exit_code, 0) << again.out;
    EXPECT_NE(again.out.find("Copied:0 bytes 0"), std::string::npos) << again.out;
  }
}

// A copy of a read-only file is given its owner's write bit (the attribute
// is not kept without CheckAttr). That bit alone is no change of either side:
// a read-only source file backed up and then synchronized stays read-only,
// and a read-only file made on the destination is copied back once.
TEST(TwoWaySyncE2E, TheWriteBitACopyGainsIsNoChange) {
  KelmotSandbox box;
  WriteFile(box.IniPath(), "[COMMON]\r\nExistFile=2\r\n");
  WriteFile(box.Path("src/ro.txt"), "ro");
  WriteFile(box.Path("src/keep.txt"), "keep");
  SetMode(box.Path("src/ro.txt"), 0444);
  MakeDir(box.Path("dst"));
  WriteFile(box.Path("set.kvt"), OnePairSet(box.Path("src/"), box.Path("dst/"), ""));
  RunResult b = box.Run({"b", "set.kvt"});
  ASSERT_EQ(b.exit_code, 0) << b.out;
  EXPECT_EQ(FileMode(box.Path("dst/ro.txt")), 0644u);
  for (int round = 0; round < 2; ++round) {
    RunResult s = box.Run({"s", "set.kvt"});
    EXPECT_EQ(s.exit_code, 0) << s.out;
    EXPECT_NE(s.out.find("Copied:0 bytes 0"), std::string::npos) << s.out;
    EXPECT_EQ(FileMode(box.Path("src/ro.txt")), 0444u);
  }
  WriteFile(box.Path("dst/made.txt"), "made");
  SetMode(box.Path("dst/made.txt"), 0444);
  RunResult s = box.Run({"s", "set.kvt"});
  EXPECT_EQ(s.exit_code, 0) << s.out;
  EXPECT_NE(s.out.find("Copied:1 bytes 4"), std::string::npos) << s.out;
  EXPECT_EQ(ReadFile(box.Path("src/made.txt")), "made");
  RunResult again = box.Run({"s", "set.kvt"});
  EXPECT_EQ(again.exit_code, 0) << again.out;
  EXPECT_NE(again.out.find("Copied:0 bytes 0"), std::string::npos) << again.out;
  EXPECT_EQ(FileMode(box.Path("dst/made.txt")), 0444u);
  RunResult verify = box.Run({"v", "set.kvt"});
  EXPECT_EQ(verify.exit_code, 0) << verify.out;
  // Without a list the destination is compared with the source as it is.
  WriteFile(box.Path("fresh.kvt"), OnePairSet(box.Path("src/"), box.Path("dst/"), ""));
  RunResult fresh = box.Run({"b", "fresh.kvt", "/c"});
  EXPECT_EQ(fresh.exit_code, 0) << fresh.out;
  EXPECT_NE(fresh.out.find("updated files:0"), std::string::npos) << fresh.out;
}

// A set file of an older version (the four classic fields a line) is the
// state both sides shared: a change on the destination is copied back, a
// file unchanged on both sides is left, and the list is saved with the exact
// fields of what both sides hold.
TEST(TwoWaySyncE2E, AnOlderSetFilesListIsTheSharedState) {
  KelmotSandbox box;
  SharedState(box, "");
  WriteFile(box.Path("set.kvt"),
            OnePairSet(box.Path("src/"), box.Path("dst/"),
                       ClassicLine("f.txt", kBase, 4, 32) + ClassicLine("keep.txt", kBase, 4, 32)));
  Apply(box, "dst", kChanged);
  RunResult r = box.Run({"s", "set.kvt"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("Copied:1 bytes 2"), std::string::npos) << r.out;
  EXPECT_EQ(Tree(box.Path("src")), Words("f.txt=D2 keep.txt=keep"));
  EXPECT_EQ(Tree(box.Path("dst")), Words("f.txt=D2 keep.txt=keep"));
  const std::string saved = ReadFile(box.Path("set.kvt"));
  EXPECT_NE(saved.find(FileLine("f.txt", kOnDest, 2, 32)), std::string::npos) << saved;
  EXPECT_NE(saved.find(FileLine("keep.txt", kBase, 4, 32)), std::string::npos) << saved;
}

// With older versions kept, the losing version of a conflict and a file the
// two-way sync deletes (here on the source) go into the versions folder of
// their side, which neither side's scan looks at afterwards.
TEST(TwoWaySyncE2E, WithVersionsKeptLosersAndDeletionsGoToTheVersionsFolder) {
  KelmotSandbox box;
  SharedState(box, "Versions=1\r\nExistFile=2\r\nNewerFile=2\r\n");
  Apply(box, "src", kChanged);
  Apply(box, "dst", kChanged);
  std::filesystem::remove(FsPath(box.Path("dst/keep.txt")));
  RunResult r = box.Run({"s", "set.kvt"});
  EXPECT_EQ(r.exit_code, 2) << r.out;  // a conflict resolved without a question
  EXPECT_NE(r.out.find("conflict: kept " + box.Path("dst/f.txt") + " as " +
                       box.Path("dst/.kelmot-versions/")),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Tree(box.Path("src")), Words("f.txt=S2 .kelmot-versions/T/keep.txt=keep"));
  EXPECT_EQ(Tree(box.Path("dst")), Words("f.txt=S2 .kelmot-versions/T/f.txt=D2"));
  EXPECT_EQ(SavedKeys(box.Path("set.kvt")), "f.txt");
  RunResult again = box.Run({"s", "set.kvt"});
  EXPECT_EQ(again.exit_code, 0) << again.out;
  EXPECT_NE(again.out.find("Copied:0 bytes 0\r\n   Deleted:0"), std::string::npos) << again.out;
}

// An unprivileged user and permission bits: POSIX only.
// A destination that cannot be read completely (a folder that cannot be
// searched): its stored list stands in for it, as for the backup command, and
// the run says so once; nothing is deleted for what the scan could not see.
TEST(TwoWaySyncE2E, AnUnreadableDestinationIsReplacedByItsStoredList) {
  KelmotSandbox box;
  SharedState(box, "ExistFile=2\r\n");
  WriteFile(box.Path("dst/locked/x.txt"), "x");
  SetMtime(box.Path("dst/locked/x.txt"), kBase);
  WriteFile(box.Path("set.kvt"),
            ReadFile(box.Path("set.kvt")) + FileLine("locked/x.txt", kBase, 1, 32));
  SetMode(box.Path("dst/locked"), 0644);
  Apply(box, "src", kChanged);
  RunResult r = box.RunUnprivileged({"s", "set.kvt", "/l"});
  SetMode(box.Path("dst/locked"), 0755);
  const std::string said = "destination " + box.Path("dst/locked/") +
                           " could not be read completely; its stored list stands in for it";
  const size_t at = r.out.find(said);
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(said, at + 1), std::string::npos);
  EXPECT_NE(ReadFile(box.DefaultLogPath()).find(said), std::string::npos);
  // The changed file is copied as the stored list tells; nothing is deleted.
  EXPECT_EQ(Tree(box.Path("src")), Words("f.txt=S2 keep.txt=keep"));
  EXPECT_EQ(Tree(box.Path("dst")), Words("f.txt=S2 keep.txt=keep locked/x.txt=x"));
}

// The backup command keeps its one-way meaning: a change on the destination
// is neither copied back nor looked at.
TEST(TwoWaySyncE2E, TheBackupCommandDoesNotLookAtAListedDestination) {
  KelmotSandbox box;
  SharedState(box, "ExistFile=2\r\n");
  Apply(box, "dst", kChanged);
  WriteFile(box.Path("dst/new.txt"), "new");
  RunResult r = box.Run({"b", "set.kvt"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(Tree(box.Path("src")), Words("f.txt=base keep.txt=keep"));
  EXPECT_EQ(Tree(box.Path("dst")), Words("f.txt=D2 keep.txt=keep new.txt=new"));
}

// A pair of many files (enough for the two sides to be checked against the
// stored list at once): a single edit or deletion on either side is still
// seen, and a run after it finds nothing.
TEST(TwoWaySyncE2E, OneChangeAmongManyFilesIsSeenOnEitherSide) {
  KelmotSandbox box;
  WriteFile(box.IniPath(), "[COMMON]\r\nExistFile=2\r\n");
  auto name = [](int i) {
    return "d" + std::to_string(i % 30) + "/f" + std::to_string(i) + ".txt";
  };
  for (int i = 0; i < 9000; ++i) WriteFile(box.Path("src/" + name(i)), "v1");
  MakeDir(box.Path("dst"));
  WriteFile(box.Path("set.kvt"), OnePairSet(box.Path("src/"), box.Path("dst/"), ""));
  RunResult b = box.Run({"b", "set.kvt"});
  ASSERT_EQ(b.exit_code, 0) << b.out;
  const struct {
    const char* side;
    int file;
    bool deleted;  // else rewritten, same size, another time
    const char* totals;
  } steps[] = {
      {"", 0, false, "Copied:0 bytes 0\r\n   Deleted:0"},
      {"dst", 17, false, "Copied:1 bytes 2\r\n   Deleted:0"},
      {"src", 8999, false, "Copied:1 bytes 2\r\n   Deleted:0"},
      {"dst", 4500, true, "Copied:0 bytes 0\r\n   Deleted:1"},
      {"src", 4501, true, "Copied:0 bytes 0\r\n   Deleted:1"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.side) + " " + std::to_string(step.file));
    const std::string key = name(step.file);
    if (step.side[0] != '\0') {
      const std::string path = box.Path(std::string(step.side) + "/" + key);
      if (step.deleted) {
        std::filesystem::remove(FsPath(path));
      } else {
        WriteFile(path, "v2");
        SetMtime(path, kOnDest);
      }
    }
    RunResult s = box.Run({"s", "set.kvt"});
    EXPECT_EQ(s.exit_code, 0) << s.out;
    EXPECT_NE(s.out.find(step.totals), std::string::npos) << s.out;
    for (const char* side : {"src/", "dst/"}) {
      const std::string path = box.Path(side + key);
      EXPECT_EQ(std::filesystem::exists(FsPath(path)), !step.deleted) << path;
      if (!step.deleted && step.side[0] != '\0') {
        EXPECT_EQ(ReadFile(path), "v2") << path;
      }
    }
    RunResult again = box.Run({"s", "set.kvt"});
    EXPECT_NE(again.out.find("Copied:0 bytes 0\r\n   Deleted:0"), std::string::npos) << again.out;
  }
}

// Random edits on both sides, each round followed by a sync: no version made
// since the last sync that either side held before this one is lost by it (it
// is on one side, maybe as a conflict copy; a version both sides shared is
// replaced where the other side changed it, as it should be), and a second
// sync right after has nothing left to copy but the conflict copies. ExistFile 1 and 3 (which never
// delete) and NewerFile 2 and 3 take turns.
TEST(TwoWaySyncE2E, RandomEditsOnBothSidesLoseNoVersion) {
  namespace fs = std::filesystem;
  KelmotSandbox box;
  std::mt19937 random(20261217);
  const std::vector<std::string> names = {"a.txt", "A.txt", "b.txt", "d/c.txt", "d/e.txt", "d"};
  const std::string sides[] = {"src", "dst"};
  int version = 0;  // the last version written
  int synced = 0;   // the last version written before the last sync
  for (const std::string& side : sides) WriteFile(box.Path(side + "/keep.txt"), "keep");
  WriteFile(box.Path("set.kvt"), OnePairSet(box.Path("src/"), box.Path("dst/")));
  ASSERT_EQ(box.Run({"s", "set.kvt"}).exit_code, 0);  // the first run makes the stored list
  auto contents = [&] {
    std::multiset<std::string> all;
    for (const std::string& side : sides) {
      for (const std::string& f : Tree(box.Path(side))) all.insert(f.substr(f.find('=') + 1));
    }
    return all;
  };
  // Removes the folders that an edit left empty (the user's own tidying).
  auto tidy = [&](const std::string& side) {
    const fs::path d = FsPath(box.Path(side + "/d"));
    if (fs::is_directory(d) && fs::is_empty(d)) fs::remove(d);
  };
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    const int ops = 1 + static_cast<int>(random() % 4);
    for (int op = 0; op < ops; ++op) {
      const std::string& side = sides[random() % 2];
      const std::string name = names[random() % names.size()];
      const fs::path path = FsPath(box.Path(side + "/" + name));
      const fs::path parent = path.parent_path();
      switch (random() % 3) {
        case 0:  // a new version
          if (fs::is_directory(path) || (fs::exists(parent) && !fs::is_directory(parent))) break;
          WriteFile(box.Path(side + "/" + name), "v" + std::to_string(++version));
          SetMtime(box.Path(side + "/" + name), kBase + 2 * version);
          break;
        case 1:  // deleted
          if (fs::is_regular_file(path)) fs::remove(path);
          break;
        default: {  // renamed
          const std::string to = names[random() % names.size()];
          const fs::path target = FsPath(box.Path(side + "/" + to));
          if (!fs::is_regular_file(path) || fs::exists(target) ||
              (fs::exists(target.parent_path()) && !fs::is_directory(target.parent_path()))) {
            break;
          }
          fs::create_directories(target.parent_path());
          fs::rename(path, target);
        }
      }
      tidy(side);
    }
    const bool copy_new = random() % 2 != 0;  // ExistFile 3, else 1
    WriteFile(box.IniPath(), std::string("[COMMON]\r\nExistFile=") + (copy_new ? "3" : "1") +
                                 "\r\nNewerFile=" + (random() % 2 ? "2" : "3") + "\r\n");
    const std::multiset<std::string> before = contents();
    RunResult r = box.Run({"s", "set.kvt"});
    ASSERT_NE(r.exit_code, 1) << r.out;
    const std::multiset<std::string> after = contents();
    for (const std::string& v : before) {
      if (v[0] != 'v' || std::stoi(v.substr(1)) <= synced) continue;
      ASSERT_NE(after.count(v), 0u) << "lost " << v << "\n" << r.out;
    }
    synced = version;
    // All that is left for the next run: the conflict copies, new files on
    // their side, copied as such (from the destination with ExistFile 3).
    auto count = [&r](const std::string& text) {
      int n = 0;
      for (size_t at = r.out.find(text); at != std::string::npos; at = r.out.find(text, at + 1))
        ++n;
      return n;
    };
    const int left = count("conflict: kept " + box.Path("src/")) +
                     (copy_new ? count("conflict: kept " + box.Path("dst/")) : 0);
    if (round % 5 != 4) continue;  // the second sync now and then: it takes time
    RunResult again = box.Run({"s", "set.kvt"});
    ASSERT_EQ(again.exit_code, 0) << again.out;
    ASSERT_NE(again.out.find("   Copied:" + std::to_string(left) + " "), std::string::npos)
        << r.out << again.out;
  }
}

#endif  // _WIN32

}  // namespace
}  // namespace kelmot::test
