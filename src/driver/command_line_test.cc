#include "driver/command_line.h"

#include "driver/driver_test_fixture.h"

namespace kelmot {
namespace {

TEST(ReadOptionParametersTest, Table) {
  struct Case {
    std::vector<std::string> params;
    std::string letters, ini, list;
    std::string unknown = {};
  };
  const Case cases[] = {
      {{"/c", "/v"}, "/C/V", "", ""},
      {{"-c", "-Vl", ""}, "-C-VL", "", ""},  // "-" and option letters, as with "/"
      {{"-cdenvl"}, "-CDENVL", "", ""},
      // Anything else without a leading "/" is not understood; the first is named.
      {{"c", "-x"}, "", "", "", "c"},
      {{"/c", "--dry-run", "x/l"}, "/C", "", "", "--dry-run"},
      {{"-"}, "", "", "", "-"},
      {{"-cx"}, "", "", "", "-cx"},
      {{"--c"}, "", "", "", "--c"},
      {{"/i:my.ini"}, "", "my.ini", ""},
      {{"/I:dir/my.ini"}, "", "dir/my.ini", ""},  // the name runs to the end
      {{"/i:my.ini/l"}, "", "my.ini/l", ""},
      {{"/f:a/b.lst"}, "", "", "a/b.lst"},
      {{"/F:/abs/list.lst"}, "", "", "/abs/list.lst"},
      {{"/I:", "/F:"}, "/I:/F:", "", ""},                   // alone they are letters
      {{"/i:", "next.ini"}, "/I:", "", "", "next.ini"},     // the name is not in the next one
      {{"/i:a.ini", "/l", "/i:b.ini"}, "/L", "b.ini", ""},  // a later name wins
      {{"/f:a", "/F:b"}, "", "", "b"},
      {{"/x:\\data", "/Log"}, "/X:\\DATA/LOG", "", ""},
      {{"/ä"}, "/ä", "", ""},  // only ASCII letters change case
  };
  for (const Case& c : cases) {
    OptionParameters o = ReadOptionParameters(c.params);
    std::string where = c.params.empty() ? "" : c.params[0];
    EXPECT_EQ(o.letters, c.letters) << where;
    EXPECT_EQ(o.ini_name, c.ini) << where;
    EXPECT_EQ(o.list_name, c.list) << where;
    EXPECT_EQ(o.unknown, c.unknown) << where;
    EXPECT_EQ(o.has_unknown, !c.unknown.empty()) << where;
  }
}

TEST(FindInfoRequestTest, HelpAndVersionAnywhereAfterTheProgram) {
  struct Case {
    std::vector<std::string> args;
    InfoRequest expected;
  };
  const Case cases[] = {
      {{"kelmot", "--help"}, InfoRequest::kHelp},
      {{"kelmot", "b", "x.kvt", "/l", "-h"}, InfoRequest::kHelp},
      {{"kelmot", "--version", "b", "-h"}, InfoRequest::kHelp},  // help wins
      {{"kelmot", "b", "--version"}, InfoRequest::kVersion},
      {{"--help"}, InfoRequest::kNone},  // the program's own name
      {{"kelmot", "b", "x.kvt", "-H", "--Help", "/h"}, InfoRequest::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindInfoRequest(c.args), c.expected) << c.args.back();
  }
}

TEST(ApplyOptionLettersTest, EachLetterAnywhere) {
  struct Case {
    const char* letters;
    int32_t log_level;
    bool compare, progress, diff, errors, access;
  };
  const Case cases[] = {
      {"", 0, false, true, false, true, false},
      {"/L", 7, false, true, false, true, false},
      {"/LOG", 7, false, true, false, true, false},
      {"/DEL", 7, false, true, true, false, false},
      {"/X:\\DATA", 0, false, true, true, true, false},
      {"/CVL", 7, true, false, false, true, false},
      {"/C/V/L/D/E/N", 7, true, false, true, false, true},  // the POSIX build copies rights
      {"/I:/F:", 0, false, true, false, true, false},
  };
  for (const Case& c : cases) {
    ResetRunState();
    LogLevel = 7;
    ApplyOptionLetters(c.letters);
    EXPECT_EQ(LogLevel, c.log_level) << c.letters;
    EXPECT_EQ(CompareOnly, c.compare) << c.letters;
    EXPECT_EQ(ShowProgress, c.progress) << c.letters;
    EXPECT_EQ(ShowDiff, c.diff) << c.letters;
    EXPECT_EQ(ShowErrors, c.errors) << c.letters;
    EXPECT_EQ(CopyAccess, c.access) << c.letters;
  }
  ResetRunState();
}

using ChooseIniFileNameTest = DriverTest;

TEST_F(ChooseIniFileNameTest, ExistingNameOrTheDefaultBesideTheExecutable) {
  Write("mine.ini", "");
  mkdir(Path("dir.ini").c_str(), 0755);
  struct Case {
    std::string exe, ini_name, expected;
  };
  const Case cases[] = {
      {root_ + "/kelmot", "", root_ + "/kelmot.ini"},
      {root_ + "/kelmot.v2.bin", "", root_ + "/kelmot.ini"},  // up to the first "."
      {root_ + "/kelmot", Path("mine.ini"), Path("mine.ini")},
      {root_ + "/kelmot", Path("missing.ini"), root_ + "/kelmot.ini"},
      {root_ + "/kelmot", Path("dir.ini"), root_ + "/kelmot.ini"},  // not a file
  };
  for (const Case& c : cases) {
    platform_.exe_path = c.exe;
    EXPECT_EQ(ChooseIniFileName(c.ini_name), c.expected) << c.exe << " " << c.ini_name;
  }
  EXPECT_EQ(ExecutableDirectory(), root_ + "/");
}

}  // namespace
}  // namespace kelmot
