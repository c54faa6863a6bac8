#include "scan/search.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "backupset/backupset.h"
#include "console/console.h"
#include "platform/platform.h"
#include "run/run_state.h"
#include "scan/tree_map.h"
#include "support/fault_platform.h"
#include "support/key_rule_scope.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include "platform/posix/posix_internal.h"
#endif

namespace kelmot {
namespace {

namespace fs = std::filesystem;

// '/' in a test's path or key as the system's separator.
std::string N(const std::string& path) {
  return test::Native(path);
}

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRunState();
    ShowProgress = false;
    real_ = NewDefaultPlatform();
    SetPlatform(real_.get());
    dir_ = temp_.path();
  }
  void TearDown() override {
    SetConsoleCaptureForTest(nullptr);
    SetPlatform(nullptr);
    ResetRunState();
  }

  // Makes a file (and its directories) under the temporary directory.
  void Make(const std::string& relative, const std::string& content = "") {
    temp_.Write(relative, content);
  }
  void MakeDir(const std::string& relative) { temp_.MakeDir(relative); }

  static std::vector<std::string> Keys() {
    std::vector<std::string> keys;
    for (int i = 0; i < CurrentList->Count(); ++i) keys.emplace_back(CurrentList->Key(i));
    return keys;
  }

  std::unique_ptr<Platform> real_;
  test::TempDir temp_{"kelmot_search"};
  std::string dir_;  // temp_.path()
};

TEST_F(SearchTest, TreeKeysAreRelativeDotDirectoriesSkippedUnlessAskedHiddenFilesListed) {
  Make("a.txt", "abc");
  Make("Docs/b.txt", "1");
  Make("Docs/Old/notes.txt", "12345");
  Make(".profile", "p");
  Make(".cache/inside.txt", "x");
  Make("Docs/.git/config", "x");
  MakeDir("empty/deeper");

  const std::vector<std::string> expected = {".profile", "a.txt", N("Docs/b.txt"),
                                             N("Docs/Old/notes.txt")};
  for (const std::string& root : {dir_, dir_ + N("/")}) {
    Search(root, false);
    ASSERT_TRUE(CurrentList);
    EXPECT_EQ(Keys(), expected) << root;
    EXPECT_FALSE(LastScanIncomplete());
  }
  const fileinfo* notes = CurrentList->Find(N("Docs/Old/notes.txt"));
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(notes->size(), 5);
  EXPECT_EQ(notes->attr(), kAttrArchive);
  EXPECT_EQ(CurrentList->Find(".profile")->attr(), kAttrArchive | kAttrHidden);

  DotDirs = true;
  Search(dir_, false);
  EXPECT_EQ(Keys(), (std::vector<std::string>{N(".cache/inside.txt"), ".profile", "a.txt",
                                              N("Docs/.git/config"), N("Docs/b.txt"),
                                              N("Docs/Old/notes.txt")}));
  EXPECT_FALSE(LastScanIncomplete());
}

TEST_F(SearchTest, OnlyEmptyDirectoriesGiveAnEmptyCompleteList) {
  MakeDir("one/two");
  MakeDir("three");
  Search(dir_, false);
  EXPECT_EQ(CurrentList->Count(), 0);
  EXPECT_FALSE(LastScanIncomplete());
}

// An empty root cannot be told from an unmounted drive's mount point.
TEST_F(SearchTest, ARootWithoutAnyEntryGivesAnIncompleteList) {
  MakeDir("empty");
  Search(dir_ + N("/empty"), false);
  EXPECT_EQ(CurrentList->Count(), 0);
  EXPECT_TRUE(LastScanIncomplete());
  EXPECT_EQ(LastScanProblemPath(), dir_ + N("/empty/"));
}

#ifndef _WIN32
// Case twins need a file system that tells names apart by case.
// Case twins, files and directories. By the exact rule every one is listed,
// twins side by side in byte order; by the folded rule two files collapse into
// one entry and of two directories only the first found is walked.
TEST_F(SearchTest, CaseTwinsFollowTheKeyRule) {
  Make("Read.me", "1");
  Make("READ.ME", "22");
  Make("Sub/x", "3");
  Make("SUB/y", "4");
  Make("\xC3\x84.txt", "5");  // Ä
  Make("\xC3\xA4.txt", "6");  // ä
  {
    test::KeyRuleScope rule(KeyIdentity::kExactBytes);
    Search(dir_, false);
    EXPECT_EQ(Keys(), (std::vector<std::string>{"READ.ME", "Read.me", "Sub/x", "SUB/y",
                                                "\xC3\x84.txt", "\xC3\xA4.txt"}));
    EXPECT_EQ(CurrentList->Find("READ.ME")->size(), 2);
    EXPECT_EQ(CurrentList->Find("Read.me")->size(), 1);
  }
  {
    // The first of each pair found is listed with its own record; each other
    // one is a counted error with a message naming both.
    test::KeyRuleScope rule(KeyIdentity::kFoldedCase);
    std::string console;
    SetConsoleCaptureForTest(&console);
    Search(dir_, false);
    ASSERT_EQ(CurrentList->Count(), 3);
    EXPECT_EQ(ErrorCount, 3);
    const std::map<std::string, int> sizes = {
        {"Read.me", 1}, {"READ.ME", 2}, {"\xC3\x84.txt", 1}, {"\xC3\xA4.txt", 1}};
    for (int i = 0; i < CurrentList->Count(); ++i) {
      std::string key(CurrentList->Key(i));
      if (key.starts_with("S")) {
        EXPECT_TRUE(key == "Sub/x" || key == "SUB/y") << key;
        continue;
      }
      ASSERT_TRUE(sizes.count(key)) << key;
      EXPECT_EQ(CurrentList->Record(i)->size(), sizes.at(key)) << key;
    }
    for (const char* pair : {"READ.ME|Read.me", "SUB|Sub", "\xC3\x84.txt|\xC3\xA4.txt"}) {
      std::string a(pair, std::string_view(pair).find('|'));
      std::string b(std::string_view(pair).substr(a.size() + 1));
      auto line = [&](const std::string& x, const std::string& y) {
        return dir_ + "/" + x + " differs from " + dir_ + "/" + y +
               " only in letter case; this file system keeps one of them";
      };
      EXPECT_TRUE(console.find(line(a, b)) != std::string::npos ||
                  console.find(line(b, a)) != std::string::npos)
          << pair << "\n"
          << console;
    }
  }
}
#endif

TEST_F(SearchTest, MissingRootGivesEmptyIncompleteList) {
  Search(dir_ + N("/absent"), false);
  EXPECT_EQ(CurrentList->Count(), 0);
  EXPECT_TRUE(LastScanIncomplete());
  EXPECT_EQ(LastScanProblemPath(), dir_ + N("/absent/"));
}

TEST_F(SearchTest, UnlistableSubdirectoryMakesTheScanIncompleteButTheRestIsListed) {
  Make("ok/a.txt");
  Make("locked/b.txt");
  Make("z.txt");
  test::FaultPlatform failing(real_.get());
  failing.Inject({.op = test::FaultOp::kListDirectory,
                  .error = failing.Code(ErrorKind::kAccessDenied),
                  .path_prefix = dir_ + N("/locked/")});
  SetPlatform(&failing);
  Search(dir_, false);
  EXPECT_EQ(Keys(), (std::vector<std::string>{N("ok/a.txt"), "z.txt"}));
  EXPECT_TRUE(LastScanIncomplete());
  EXPECT_EQ(LastScanProblemPath(), dir_ + N("/locked/"));

  // The next scan starts afresh.
  SetPlatform(real_.get());
  Search(dir_, false);
  EXPECT_FALSE(LastScanIncomplete());
  EXPECT_EQ(LastScanProblemPath(), "");
}

TEST_F(SearchTest, SingleFile) {
  Make("work/plan.xls", "0123456789");
  fs::permissions(dir_ + N("/work/plan.xls"), fs::perms::owner_write, fs::perm_options::remove);
  MakeDir("work/sub");

  struct Case {
    std::string path;
    std::vector<std::string> keys;
    bool incomplete;
  } cases[] = {
      {dir_ + N("/work/plan.xls"), {"plan.xls"}, false},
      {dir_ + N("/work/gone.xls"), {}, false},    // absent from an existing directory
      {dir_ + N("/nowhere/plan.xls"), {}, true},  // its directory is missing
      {dir_ + N("/work/sub"), {}, true},          // names a directory
  };
  for (const Case& c : cases) {
    Search(c.path, true);
    EXPECT_EQ(Keys(), c.keys) << c.path;
    EXPECT_EQ(LastScanIncomplete(), c.incomplete) << c.path;
  }
  Search(dir_ + N("/work/plan.xls"), true);
  EXPECT_EQ(CurrentList->Record(0)->size(), 10);
  EXPECT_EQ(CurrentList->Record(0)->attr(), kAttrArchive | kAttrReadOnly);
}

TEST_F(SearchTest, SingleFileWithoutDirectoryIsLookedForInTheCurrentDirectory) {
  Make("plan.xls", "xy");
  fs::path old = fs::current_path();
  fs::current_path(dir_);
  Search("plan.xls", true);
  fs::current_path(old);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"plan.xls"}));
  EXPECT_FALSE(LastScanIncomplete());
}

TEST_F(SearchTest, ProgressShowsTheDirectoryForEveryEntry) {
  std::string out;
  SetConsoleCaptureForTest(&out);
  ShowProgress = true;
  Search(dir_, false);  // empty: the listing reports only "." and ".."
  EXPECT_EQ(out, "Searching...\r\n\r" + dir_ + N("/\r") + dir_ + N("/\r\n"));

  out.clear();
  Make("f.txt");
  Make("sub/g.txt");
  Search(dir_, false);
  EXPECT_TRUE(out.starts_with("Searching...\r\n\r" + dir_ + N("/"))) << out;
  EXPECT_NE(out.find("\r" + dir_ + N("/sub/")), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("\r\n"));

  out.clear();
  ShowProgress = false;
  Search(dir_, false);
  EXPECT_EQ(out, "");
}

#ifndef _WIN32
// Case twins and symbolic links in one tree, listed through the POSIX backend.
// What one scan produced, as far as anyone can see it: the list, the log, the
// progress display and the verdict on completeness.
struct ScanOutcome {
  std::vector<std::string> entries;  // key, time, size and attributes
  std::vector<std::string> log;      // without time stamps
  std::string progress;
  bool incomplete = false;
  std::string problem;
  bool operator==(const ScanOutcome&) const = default;
};

// How a tree was listed ahead of a scan, if at all.
enum class Ahead { kNone, kSameTree, kOtherTree, kOtherDotDirs };

// With `stored`, the scan is guided by that list, which is freed before the
// scan's list is read (it must not need it), and *guide gets its counts.
ScanOutcome ScanWith(int threads, const std::string& root, const std::string& log_file,
                     Ahead ahead_kind = Ahead::kNone, std::unique_ptr<filerec> stored = nullptr,
                     ScanGuide* guide = nullptr) {
  WorkerThreads = threads;
  fs::remove(log_file);
  std::unique_ptr<ScanAhead> ahead;
  if (ahead_kind != Ahead::kNone) {
    tslot1 pair;
    pair.source = ahead_kind == Ahead::kOtherTree ? root + "/d1" : root;
    bool dot_dirs = DotDirs;
    if (ahead_kind == Ahead::kOtherDotDirs) DotDirs = !dot_dirs;
    ahead = StartScanAhead(pair);
    DotDirs = dot_dirs;
    EXPECT_NE(ahead, nullptr);
  }
  ScanOutcome outcome;
  SetConsoleCaptureForTest(&outcome.progress);
  // The filter a command gives the scan of a tree (with no pairs or patterns).
  std::shared_ptr<const ScanFilter> filter = TreeMap(nullptr).RootFilter(root);
  ScanGuide own_guide;
  if (guide == nullptr) guide = &own_guide;
  guide->stored = stored.get();
  Search(root, false, ahead_kind == Ahead::kNone ? nullptr : &ahead, filter.get(), nullptr,
         stored ? guide : nullptr);
  stored.reset();
  SetConsoleCaptureForTest(nullptr);
  // Taken when it is this tree under these settings, else left for its own scan.
  EXPECT_EQ(ahead == nullptr, ahead_kind == Ahead::kNone || ahead_kind == Ahead::kSameTree);
  ahead.reset();
  for (int i = 0; i < CurrentList->Count(); ++i) {
    const fileinfo* r = CurrentList->Record(i);
    outcome.entries.push_back(std::string(CurrentList->Key(i)) + " " +
                              std::to_string(r->dos_time()) + " " + std::to_string(r->size()) +
                              " " + std::to_string(r->attr()));
  }
  std::ifstream in(log_file);
  static const std::regex stamp(R"(^\S+( \d\d:\d\d:\d\d)? )");
  for (std::string line; std::getline(in, line);) {
    outcome.log.push_back(std::regex_replace(line, stamp, ""));
  }
  outcome.incomplete = LastScanIncomplete();
  outcome.problem = LastScanProblemPath();
  return outcome;
}

// Listings read ahead on worker threads are taken in the walk's order: the
// list, every log line, the progress display and the completeness verdict
// are those of a scan on one thread, whatever the number of threads. The tree
// is wide and deep enough for the workers to run ahead, and holds case twins,
// dot-directories, links and two folders whose listings fail.
TEST_F(SearchTest, ScanOnSeveralThreadsMatchesTheScanOnOne) {
  for (int a = 0; a < 6; ++a) {
    for (int b = 0; b < 5; ++b) {
      std::string dir = "d" + std::to_string(a) + "/Sub " + std::to_string(b);
      Make(dir + "/f.txt", std::string(static_cast<size_t>(a + b), 'x'));
      Make(dir + "/deeper/G.txt", "g");
      Make(dir + "/deeper/g.txt", "gg");
    }
  }
  Make("Twin/x", "1");
  Make("TWIN/y", "22");
  Make("twin/deep/z", "333");
  Make("Read.me", "1");
  Make("READ.ME", "22");
  Make(".hidden/inside.txt", "h");
  Make(".profile", "p");
  Make("locked/a.txt", "a");
  Make("locked/below/b.txt", "b");
  Make("d3/Sub 2/deeper/locked/c.txt", "c");
  fs::create_directory_symlink(dir_ + "/d1", dir_ + "/link-to-dir");
  fs::create_symlink(dir_ + "/Read.me", dir_ + "/link-to-file");
  fs::create_symlink(dir_ + "/absent", dir_ + "/dangling");

  // Two failures: the walk reports the first it meets.
  class Refusing : public posix::PosixPlatform {
   public:
    explicit Refusing(std::string root) : root_(std::move(root)) {}
    int ListDirectoryAt(const std::string& root, const std::string& dir,
                        DirVisitor* visitor) override {
      if (dir == "locked") return EACCES;
      if (dir == "d3/Sub 2/deeper/locked") return EIO;
      return PosixPlatform::ListDirectoryAt(root, dir, visitor);
    }

   private:
    std::string root_;
  } refusing(dir_);
  SetPlatform(&refusing);
  LogLevel = 5;
  LogFileName = dir_ + ".log";
  ShowProgress = true;
  for (KeyIdentity rule : {KeyIdentity::kExactBytes, KeyIdentity::kFoldedCase}) {
    test::KeyRuleScope scope(rule);
    for (bool dot_dirs : {false, true}) {
      DotDirs = dot_dirs;
      ScanOutcome one = ScanWith(1, dir_, LogFileName);
      ASSERT_GT(one.entries.size(), 60u);
      EXPECT_TRUE(one.incomplete);
      EXPECT_EQ(one.problem, dir_ + "/d3/Sub 2/deeper/locked/");
      for (int threads : {2, 3, 8}) {
        for (int round = 0; round < 3; ++round) {
          EXPECT_TRUE(ScanWith(threads, dir_, LogFileName) == one)
              << threads << " threads, round " << round << ", dot dirs " << dot_dirs;
        }
      }
      // Guided by a stored list that lacks some of the files, holds others
      // that are gone and describes one differently, the scan makes the same
      // list and log, and counts the files found as stored.
      auto stored = std::make_unique<filerec>();
      ScanWith(1, dir_, LogFileName);
      int removed = 0;
      for (int i = 0; i < CurrentList->Count(); ++i) {
        if (i % 5 == 1) {
          ++removed;
          continue;
        }
        fileinfo record = *CurrentList->Record(i);
        if (i == 2) record = fileinfo::Exact(1, 1, 0, false, 0);
        stored->Add(CurrentList->Key(i), stored->NewRecord(record));
      }
      stored->Add("gone/file", stored->NewRecord({}));
      stored->Add("Read.mf", stored->NewRecord({}));
      for (int threads : {1, 2, 8}) {
        auto copy = std::make_unique<filerec>();
        for (int i = 0; i < stored->Count(); ++i) {
          copy->Add(stored->Key(i), copy->NewRecord(*stored->Record(i)));
        }
        ScanGuide guide;
        EXPECT_TRUE(ScanWith(threads, dir_, LogFileName, Ahead::kNone, std::move(copy), &guide) ==
                    one)
            << threads << " threads, guided, dot dirs " << dot_dirs;
        EXPECT_EQ(guide.files, static_cast<int64_t>(one.entries.size()));
        EXPECT_EQ(guide.unchanged, guide.files - removed - 1);
      }
      // A tree listed ahead is walked on when it is this tree under these
      // settings, and dropped otherwise; the outcome is the same.
      for (int threads : {2, 8}) {
        for (Ahead kind : {Ahead::kSameTree, Ahead::kOtherTree, Ahead::kOtherDotDirs}) {
          EXPECT_TRUE(ScanWith(threads, dir_, LogFileName, kind) == one)
              << threads << " threads, listed ahead: " << static_cast<int>(kind) << ", dot dirs "
              << dot_dirs;
        }
      }
    }
  }
  fs::remove(LogFileName);
}

#endif  // _WIN32

TEST_F(SearchTest, SearchDestinationOfASingleFilePairAppendsTheSeparator) {
  Make("dst/plan.xls", "abc");
  auto pair = std::make_unique<tslot1>();
  pair->source = dir_ + N("/src/plan.xls");
  pair->destination = dir_ + N("/dst");
  pair->single = 1;
  int n = TheSet.Append("List0", std::move(pair));

  SearchDestination(n);
  tslot1& p = TheSet.Pair(n);
  EXPECT_EQ(p.destination, dir_ + N("/dst/"));
  ASSERT_TRUE(p.dstfiles);
  EXPECT_EQ(p.dstfiles->Count(), 1);
  EXPECT_NE(p.dstfiles->Find("plan.xls"), nullptr);
  EXPECT_EQ(p.listed, 1);
  EXPECT_FALSE(CurrentList);
}

#ifndef _WIN32
// The POSIX path rule ('\' and ':' ordinary characters).
TEST(PathPartsTest, SplitAtTheLastSeparator) {
  struct Case {
    const char* path;
    const char* directory;
    const char* name;
  } cases[] = {
      {"/data/sub/a.txt", "/data/sub/", "a.txt"},
      {"/data/", "/data/", ""},
      {"plan.xls", "", "plan.xls"},
      {"c:x\\y.txt", "", "c:x\\y.txt"},  // ':' and '\' are ordinary characters
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DirectoryPart(c.path), c.directory) << c.path;
    EXPECT_EQ(NamePart(c.path), c.name) << c.path;
  }
}
#endif

}  // namespace
}  // namespace kelmot
