// End-to-end tests of trees that overlap: a destination inside its source,
// pairs that feed each other, and the program's own files inside a tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_util.h"
#include "support/run_binary.h"

namespace kelmot::test {
namespace {

constexpr long long kT1 = 1600000000;

class OverlapE2E : public ::testing::Test {
 protected:
  std::string P(const std::string& relative) const { return box_.Path(relative); }
  std::string set() const { return box_.Path("set.kvt"); }
  void Settings(const std::string& lines) { WriteFile(box_.IniPath(), "[COMMON]\r\n" + lines); }
  void Put(const std::string& relative) {
    WriteFile(P(relative), "x");
    SetMtime(P(relative), kT1);
  }
  // A set of directory pairs, each (source, destination) below the sandbox.
  std::string Pairs(const std::vector<std::pair<std::string, std::string>>& pairs) const {
    std::string text;
    for (size_t i = 0; i < pairs.size(); ++i) {
      text += "[List" + std::to_string(i) + "]\r\n*source=" + P(pairs[i].first) +
              "\r\n*destination=" + P(pairs[i].second) + "\r\n*adestination=\r\n";
    }
    return text;
  }
  std::string Log() const { return ReadFile(box_.DefaultLogPath()); }
  KelmotSandbox box_;
};

// A backup into a folder of its own source: without the folder left out,
// every run would copy the backup into itself one level deeper, and a
// synchronisation that deletes would delete the originals there.
TEST_F(OverlapE2E, ADestinationInsideItsSourceIsLeftOutOfTheSourceScan) {
  for (const char* command : {"b", "s"}) {
    SCOPED_TRACE(command);
    RemoveTree(P("home"));
    RemoveTree(set());
    Settings("ExistFile=2\r\n");
    Put("home/a.txt");
    Put("home/docs/b.txt");
    MakeDir(P("home/Backups"));
    WriteFile(set(), Pairs({{"home", "home/Backups/home"}}));
    for (int run = 0; run < 3; ++run) {
      RunResult result = box_.Run({command, "set.kvt", "/l"});
      ASSERT_EQ(result.exit_code, 0) << result.out;
      EXPECT_NE(result.out.find("Errors:0"), std::string::npos) << result.out;
    }
    EXPECT_TRUE(Exists(P("home/a.txt")));
    EXPECT_TRUE(Exists(P("home/docs/b.txt")));
    EXPECT_TRUE(Exists(P("home/Backups/home/a.txt")));
    EXPECT_TRUE(Exists(P("home/Backups/home/docs/b.txt")));
    EXPECT_FALSE(Exists(P("home/Backups/home/Backups")));
    std::string log = Log();
    EXPECT_NE(
        log.find("leaves out " + P("home/Backups/home") + Native("/") + ": destination of pair N1"),
        std::string::npos)
        << log;
  }
}

// Pairs that feed each other in a cycle are refused before anything is
// scanned or written, with one line naming them; a chain is not a cycle.
TEST_F(OverlapE2E, PairsThatFeedEachOtherAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string named;  // in the refusal
  };
  const std::vector<Case> cases = {
      {"two pairs swap", {{"a", "b"}, {"b", "a"}}, "Pairs N1 (" + P("a") + Native("/")},
      {"three in a ring", {{"a", "b"}, {"b", "c"}, {"c", "a"}}, " and N3 ("},
      {"into its own source", {{"a", "a"}}, "Pair N1 ("},
      {"destination holds the source", {{"a/in", "a"}}, "writes into its own source"},
      {"a destination holds the other's source", {{"a", "b"}, {"b/in", "a"}}, "feed each other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put("a/in/f.txt");
    Put("b/g.txt");
    Put("c/h.txt");
    std::string text = Pairs(c.pairs);
    WriteFile(set(), text);
    RunResult run = box_.Run({"s", "set.kvt"});
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_NE(run.out.find(c.named), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Searching"), std::string::npos) << run.out;
    EXPECT_EQ(ReadFile(set()), text);
    EXPECT_FALSE(Exists(P("b/in")));
    EXPECT_FALSE(Exists(P("a/g.txt")));
  }
}

TEST_F(OverlapE2E, AChainOfPairsStaysAllowed) {
  Put("a/f.txt");
  Put("b/g.txt");
  WriteFile(set(), Pairs({{"a", "b"}, {"b", "c"}}));
  RunResult run = box_.Run({"b", "set.kvt"});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(Exists(P("b/f.txt")));
  EXPECT_TRUE(Exists(P("c/g.txt")));
}

#ifndef _WIN32
// A home folder backed up with its dot folders: the run's own log (below
// ~/.local/state), its settings file and its set file change during the run
// and are never copied.
TEST_F(OverlapE2E, TheProgramsOwnFilesAreNeverPartOfAScan) {
  Settings("DotDirs=1\r\n");
  Put("home/notes.txt");
  Put("home/.local/share/data.txt");
  WriteFile(P("home/set.kvt"), Pairs({{"home", "backup"}}));
  // A log of an earlier run, and the one it left when it was cut.
  Put("home/.local/state/kelmot/vordan.log.1");
  for (int run = 0; run < 2; ++run) {
    RunResult result = box_.Run({"b", Native("home/set.kvt"), run == 0 ? "/l" : "/v"});
    ASSERT_EQ(result.exit_code, 0) << result.out;
  }
  EXPECT_TRUE(Exists(P("backup/notes.txt")));
  EXPECT_TRUE(Exists(P("backup/.local/share/data.txt")));
  EXPECT_FALSE(Exists(P("backup/set.kvt")));
  EXPECT_FALSE(Exists(P("backup/.config/kelmot/kelmot.ini")));
  EXPECT_FALSE(Exists(P("backup/.local/state/kelmot/vordan.log")));
  EXPECT_FALSE(Exists(P("backup/.local/state/kelmot/vordan.log.1")));
}
#endif

}  // namespace
}  // namespace kelmot::test
