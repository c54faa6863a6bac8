#include "driver/command_line.h"

#include "driver/driver_test_fixture.h"
#include "support/path_rule_scope.h"

namespace kelmot {
namespace {

TEST(ReadOptionParametersTest, Table) {
  // The same under both path rules: a "/I:" or "/F:" name runs to the end of
  // its parameter, as '/' separates folders on Windows too.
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
      {{"/i:C:/x.ini"}, "", "C:/x.ini", ""},
      {{"/i:C:\\k\\x.ini"}, "", "C:\\k\\x.ini", ""},
      {{"/f:a/b.lst"}, "", "", "a/b.lst"},
      {{"/F:/abs/list.lst"}, "", "", "/abs/list.lst"},
      // A name-taking option without its name is not understood.
      {{"/I:", "/F:"}, "", "", "", "/I:"},
      {{"/i:", "next.ini"}, "", "", "", "/i:"},
      {{"/i:a.ini", "/l", "/i:b.ini"}, "/L", "b.ini", ""},  // a later name wins
      {{"/f:a", "/F:b"}, "", "", "b"},
      {{"/Log", "/cvl", "/DEL", "/c/v"}, "/L/CVL/DEL/C/V", "", ""},
      // A letter that is no option stops the run: "/LOG" is the one word.
      {{"/l", "/x"}, "/L", "", "", "/x"},
      {{"/test"}, "", "", "", "/test"},
      {{"/verify"}, "", "", "", "/verify"},
      {{"/logs"}, "", "", "", "/logs"},
      {{"/x:\\data"}, "", "", "", "/x:\\data"},
      {{"/ä", "/1"}, "/ä/1", "", ""},  // only ASCII letters are looked at
  };
  for (PathStyle style : {PathStyle::kPosix, PathStyle::kWindows}) {
    test::PathRuleScope paths(style);
    for (const Case& c : cases) {
      OptionParameters o = ReadOptionParameters(c.params);
      std::string where = (style == PathStyle::kPosix ? "posix " : "windows ") +
                          (c.params.empty() ? "" : c.params[0]);
      EXPECT_EQ(o.letters, c.letters) << where;
      EXPECT_EQ(o.Name('I'), c.ini) << where;
      EXPECT_EQ(o.Name('F'), c.list) << where;
      EXPECT_EQ(o.unknown, c.unknown) << where;
      EXPECT_EQ(o.has_unknown, !c.unknown.empty()) << where;
    }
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
      {{"kelmot", "/?"}, InfoRequest::kHelp},
      {{"kelmot", "s", "set.kvt", "/?"}, InfoRequest::kHelp},
      {{"kelmot", "/?", "set.kvt", "/x"}, InfoRequest::kHelp},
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

TEST_F(ChooseIniFileNameTest, NamedFileThenPortableCopyThenPerUserFile) {
  Write("mine.ini", "");
  MakeDir("dir.ini");
  MakeDir("portable");
  Write("portable/kelmot.ini", "");
#ifdef _WIN32
  const std::string user = Path("appdata/KELMOT/kelmot.ini");
#else
  const std::string user = Path("home/.config/kelmot/kelmot.ini");
#endif
  struct Case {
    std::string exe, ini_name, expected;
  };
  const Case cases[] = {
      {Path("kelmot"), "", user},  // installed: no settings file beside it
      {Path("kelmot"), Path("mine.ini"), Path("mine.ini")},
      {Path("kelmot"), Path("missing.ini"), user},
      {Path("kelmot"), Path("dir.ini"), user},  // not a file
      {Path("portable/kelmot"), "", Path("portable/kelmot.ini")},
      {Path("portable/kelmot.v2.bin"), "", Path("portable/kelmot.ini")},  // up to the first "."
      {Path("portable/kelmot"), Path("mine.ini"), Path("mine.ini")},
  };
  for (const Case& c : cases) {
    platform_.exe_path = c.exe;
    EXPECT_EQ(ChooseIniFileName(c.ini_name), c.expected) << c.exe << " " << c.ini_name;
  }
  EXPECT_EQ(ExecutableDirectory(), Path("portable/"));
  EXPECT_FALSE(Exists("home"));  // choosing creates nothing
  EXPECT_FALSE(Exists("appdata"));
}

#ifndef _WIN32
// The per-user places of POSIX systems.
TEST_F(ChooseIniFileNameTest, PerUserPlacesFollowTheEnvironment) {
  struct Case {
    const char* home;
    const char* config;  // XDG_CONFIG_HOME, nullptr for unset
    const char* state;   // XDG_STATE_HOME
    std::string ini, log;
  };
  const Case cases[] = {
      {"/h/u", nullptr, nullptr, "/h/u/.config/kelmot/kelmot.ini",
       "/h/u/.local/state/kelmot/vordan.log"},
      {"/h/u/", "/c", "/s/", "/c/kelmot/kelmot.ini", "/s/kelmot/vordan.log"},
      {"/h/u", "", "", "/h/u/.config/kelmot/kelmot.ini", "/h/u/.local/state/kelmot/vordan.log"},
      // A relative value is not a valid place and is ignored.
      {"/h/u", "rel", "rel", "/h/u/.config/kelmot/kelmot.ini",
       "/h/u/.local/state/kelmot/vordan.log"},
      {"/h/u", "/c", nullptr, "/c/kelmot/kelmot.ini", "/h/u/.local/state/kelmot/vordan.log"},
      // No home at all: the files stay beside the executable, as for a portable copy.
      {nullptr, nullptr, "/s", root_ + "/kelmot.ini", root_ + "/vordan.log"},
  };
  auto set = [](const char* name, const char* value) {
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  };
  for (const Case& c : cases) {
    set("HOME", c.home);
    set("XDG_CONFIG_HOME", c.config);
    set("XDG_STATE_HOME", c.state);
    EXPECT_EQ(ChooseIniFileName(""), c.ini) << (c.home ? c.home : "no home");
    EXPECT_EQ(DefaultLogFileName(), c.log) << (c.home ? c.home : "no home");
  }
}
#endif

}  // namespace
}  // namespace kelmot
