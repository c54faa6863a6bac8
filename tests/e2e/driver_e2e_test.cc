// The foundation run end to end with the real binary: usage text, settings
// file, run log, option parameters, dispatch and the answers to a question from
// a pipe and from a terminal.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

#ifndef _WIN32
#include "support/pty_run.h"
#endif
#include "support/run_binary.h"

namespace kelmot::test {
namespace {

const char kUsage[] =
    "KELMOT - console utility Ver. 2.0c for VORDAN.\r\n"
    "Usage: KELMOT.EXE <command> <filename.kvt> [/c] [/v] [/l] [/d] [/e] [/i:inifile] "
    "[/f:listfile]\r\n"
    "where:\r\n"
    "      <command>\r\n"
    "          B    - Backup\r\n"
    "          L[U] - Create list [Update .kvt]\r\n"
    "          S    - Synchronize\r\n"
    "          R    - Restore (with /t:<folder> or /s)\r\n"
    "          V    - Verify the backup\r\n"
    "      <filename.kvt>   - backup set\r\n"
    "\r\n"
    "          /c  - only compare, do not copy and update .kvt\r\n"
    "          /v  - do not show progress\r\n"
    "          /l  - write log\r\n"
    "          /d  - show differences\r\n"
    "          /e  - do not show errors\r\n"
    "          /i  - define .ini file, instead it use <its filename>.ini\r\n"
    "          /f  - define list file, instead it write to list1.lst\r\n"
    "          /n  - copy access rights (NT, NTFS only)\r\n"
    "          /t  - R: restore into this folder, /t:<folder>\r\n"
    "          /s  - R: restore into the sources themselves\r\n"
    "          /p  - R: only what lies at or below a source path, /p:<path>\r\n"
    "          /a  - R: as the backup held it then, /a:YYYY-MM-DD[_HHMMSS]\r\n"
    "          /r  - V: also read every file and compare it with its source\r\n"
    "*Note: all operations are doing without confirmations\r\n"
    "\r\n"
    "Example:\r\n"
    "       KELMOT.EXE b arch01.kvt /l /d /i:VORDAN.INI\r\n";

const char kFreshIni[] = "[COMMON]\r\nVersion=Halvoria (VORDAN) Ver. 2.0c\r\n";
const char kBegin[] = "begin Halvoria (VORDAN) Ver. 2.0c\r\n";
const char kEnd[] = "end Halvoria (VORDAN) Ver. 2.0c\r\n";

// The lines of a file, each with its CR LF.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos + 2));
    pos = end + 2;
  }
  return lines;
}

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(DriverE2eTest, FewerThanTwoParametersPrintTheUsageText) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"b"}}) {
    KelmotSandbox box;
    RunResult r = box.Run(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(Exists(box.IniPath()));
  }
}

TEST(DriverE2eTest, FirstRunCreatesTheSettingsFileButNoSetFile) {
  KelmotSandbox box;
  RunResult r = box.Run({"b", "set.kvt"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "Set file set.kvt does not exist\r\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(box.IniPath()), kFreshIni);
  EXPECT_FALSE(Exists(box.Path("set.kvt")));
  EXPECT_FALSE(Exists(box.DefaultLogPath()));  // no log without /L
}

TEST(DriverE2eTest, DefaultLogWithBeginAndEndLines) {
  KelmotSandbox box;
  WriteFile(box.Path("set.kvt"), "");
  // LogLevel in the settings counts only together with L: here it is on.
  RunResult r = box.Run({"b", "set.kvt", "/log"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFile(box.IniPath()),
            std::string(kFreshIni) + "log=" + box.DefaultLogPath() + "\r\n");
  std::string log = ReadFile(box.DefaultLogPath());
#ifdef _WIN32
  // A new log on Windows begins with the UTF-8 mark, so that editors there
  // read the names in it right.
  ASSERT_EQ(log.substr(0, 3), "\xEF\xBB\xBF");
  log.erase(0, 3);
#endif
  std::vector<std::string> lines = Lines(log);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(EndsWith(lines.front(), std::string(" ") + kBegin)) << lines.front();
  EXPECT_TRUE(EndsWith(lines.back(), std::string(" ") + kEnd)) << lines.back();
  // The line starts with the date: a digit, not the message.
  EXPECT_TRUE(isdigit(static_cast<unsigned char>(lines.front()[0]))) << lines.front();

  // A second run appends to the same log.
  r = box.Run({"b", "set.kvt", "/l"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_GT(Lines(ReadFile(box.DefaultLogPath())).size(), lines.size());
}

TEST(DriverE2eTest, ALogPastItsCapIsKeptAsDotOneAndStartedAnew) {
  KelmotSandbox box;
  WriteFile(box.Path("set.kvt"), "");
  const std::string log = box.DefaultLogPath();
  const std::string big(10 * 1024 * 1024 + 1, 'x');
  WriteFile(log, big);
  RunResult r = box.Run({"b", "set.kvt", "/l"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFile(log + ".1"), big);
  std::vector<std::string> lines = Lines(ReadFile(log));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(EndsWith(lines.front(), std::string(" ") + kBegin)) << lines.front();
  // A log within the cap is appended to, and the kept one stays.
  WriteFile(log + ".1", "older");
  r = box.Run({"b", "set.kvt", "/l"});
  EXPECT_EQ(Lines(ReadFile(log)).size(), 2 * lines.size());
  EXPECT_EQ(ReadFile(log + ".1"), "older");
}

TEST(DriverE2eTest, AnUnknownSettingIsPrintedAndLogged) {
  KelmotSandbox box;
  WriteFile(box.Path("set.kvt"), "");
  WriteFile(box.IniPath(), "[COMMON]\r\nVersion=v\r\nChekFree=1\r\n");
  RunResult r = box.Run({"b", "set.kvt", "/l"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  const std::string line =
      "Unknown setting 'ChekFree' in " + box.IniPath() + " line 3; it is ignored\r\n";
  EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
  EXPECT_NE(ReadFile(box.DefaultLogPath()).find(" " + line), std::string::npos);
}

TEST(DriverE2eTest, LogLevelFromTheSettingsAndLetterL) {
  struct Case {
    const char* ini;
    std::vector<std::string> args;
    bool log_expected;
    int exit_code = 0;
  };
  const Case cases[] = {
      {"[COMMON]\r\nVersion=v\r\nLogLevel=3\r\n", {"b", "s.kvt"}, false},  // no L: no log
      {"[COMMON]\r\nVersion=v\r\nLogLevel=0\r\n", {"b", "s.kvt", "/l"}, false},
      {"[COMMON]\r\nVersion=v\r\nLogLevel=-1\r\n", {"b", "s.kvt", "/l"}, false},
      {"[COMMON]\r\nVersion=v\r\nLogLevel=2\r\n", {"b", "s.kvt", "/l"}, true},
      {"[COMMON]\r\nVersion=v\r\n", {"b", "s.kvt", "-l"}, true},
      {"[COMMON]\r\nVersion=v\r\n", {"b", "s.kvt", "-vL"}, true},
      // Not from parameters 1 and 2: "/l" is no command.
      {"[COMMON]\r\nVersion=v\r\n", {"/l", "@/l.kvt"}, false, 1},
  };
  for (const Case& c : cases) {
    KelmotSandbox box;
    WriteFile(box.IniPath(), c.ini);
    WriteFile(box.Path("s.kvt"), "");
    WriteFile(box.Path("l.kvt"), "");
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
      if (arg[0] == '@') arg = box.root() + arg.substr(1);  // an absolute set file name
    }
    RunResult r = box.Run(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.ini;
    EXPECT_EQ(Exists(box.DefaultLogPath()), c.log_expected) << c.ini;
    if (!c.log_expected) {
      EXPECT_EQ(ReadFile(box.IniPath()), c.ini);  // "log" neither read nor written
    }
  }
}

TEST(DriverE2eTest, ALogNameThatCannotBeUsedFallsBackToTheDefault) {
  KelmotSandbox box;
  WriteFile(box.IniPath(), "[COMMON]\r\nVersion=v\r\nlog=" + box.Path("no/such/x.log") + "\r\n");
  WriteFile(box.Path("s.kvt"), "");
  RunResult r = box.Run({"b", "s.kvt", "/l"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.substr(0, r.out.find("\r\n") + 2),
            "New log name " + box.DefaultLogPath() + "\r\n");
  EXPECT_EQ(ReadFile(box.IniPath()),
            "[COMMON]\r\nVersion=v\r\nlog=" + box.DefaultLogPath() + "\r\n");
  EXPECT_TRUE(EndsWith(ReadFile(box.DefaultLogPath()), std::string(" ") + kEnd));
}

TEST(DriverE2eTest, SettingsFileThatCannotBeWrittenEndsTheRun) {
  {
    KelmotSandbox box;
    WriteFile(box.IniPath(), "[COMMON]\r\n");  // no version marker yet: it must be written
    SetMode(box.IniPath(), 0444);
    RunResult r = box.Run({"b", "set.kvt"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "Unable to write to " + box.IniPath() + "\r\n");
    EXPECT_EQ(ReadFile(box.IniPath()), "[COMMON]\r\n");
    EXPECT_FALSE(Exists(box.Path("set.kvt")));
  }
  {
    KelmotSandbox box;
    MakeDir(box.IniPath());
    RunResult r = box.Run({"b", "set.kvt", "/l"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "Unable to write to " + box.IniPath() + "\r\n");
    EXPECT_FALSE(Exists(box.DefaultLogPath()));
  }
  {
    // The marker is there, so only "log" needs writing: with /L the run stops.
    KelmotSandbox box;
    WriteFile(box.IniPath(), kFreshIni);
    SetMode(box.IniPath(), 0444);
    WriteFile(box.Path("set.kvt"), "");
    EXPECT_EQ(box.Run({"b", "set.kvt"}).exit_code, 0);
    RunResult r = box.Run({"b", "set.kvt", "/l"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "Unable to write to " + box.IniPath() + "\r\n");
  }
}

TEST(DriverE2eTest, SettingsFileNamedByOptionI) {
  struct Case {
    std::string param;
    std::string used;  // relative to the sandbox; "" for the per-user default
  };
  const Case cases[] = {
      {"/i:my.ini", "my.ini"},
#ifndef _WIN32
      // POSIX: the name runs to the end of the parameter (Windows cuts it at a '/').
      {"/I:conf/my.ini", "conf/my.ini"},
#endif
      {"/i:missing.ini", ""},
  };
  for (const Case& c : cases) {
    KelmotSandbox box;
    WriteFile(box.Path("my.ini"), "[OTHER]\r\na=b\r\n");
    WriteFile(box.Path("conf/my.ini"), "");
    WriteFile(box.Path("set.kvt"), "");
    RunResult r = box.Run({"b", "set.kvt", c.param});
    EXPECT_EQ(r.exit_code, 0) << c.param;
    if (c.used.empty()) {
      EXPECT_EQ(ReadFile(box.IniPath()), kFreshIni) << c.param;
      // The console says which settings are used instead of the named ones.
      EXPECT_NE(
          r.out.find("Settings file missing.ini does not exist; using " + box.IniPath() + "\r\n"),
          std::string::npos)
          << r.out;
    } else {
      EXPECT_FALSE(Exists(box.IniPath())) << c.param;
      std::string content = ReadFile(box.Path(c.used));
      EXPECT_NE(content.find("[COMMON]\r\nVersion=Halvoria (VORDAN) Ver. 2.0c\r\n"),
                std::string::npos)
          << c.param;
    }
  }
}

TEST(DriverE2eTest, DispatchByTheCommandLetter) {
  // An existing set file with an unknown command: the usage text after the
  // begin line, no end line, nothing saved.
  KelmotSandbox box;
  WriteFile(box.Path("set.kvt"), "garbage that is kept\r\n");
  RunResult r = box.Run({"x", "set.kvt", "/l"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, kUsage);
  std::string log = ReadFile(box.DefaultLogPath());
  EXPECT_TRUE(EndsWith(log, std::string(" ") + kBegin)) << log;
  EXPECT_EQ(ReadFile(box.Path("set.kvt")), "garbage that is kept\r\n");

  // A set file that does not exist is named, logged and never created.
  for (const char* command : {"b", "Backup", "L", "lu", "S", "x", ""}) {
    for (const char* option : {"/c", "/v"}) {
      r = box.Run({command, "new.kvt", option, "/l"});
      EXPECT_EQ(r.exit_code, 1) << command;
      EXPECT_EQ(r.out, "Set file new.kvt does not exist\r\n") << command;
      EXPECT_FALSE(Exists(box.Path("new.kvt"))) << command;
    }
  }
  EXPECT_TRUE(EndsWith(ReadFile(box.DefaultLogPath()), " Set file new.kvt does not exist\r\n"));

  // An empty set file is saved back by every command, except with /C.
  WriteFile(box.Path("empty.kvt"), "");
  for (const char* command : {"b", "Backup", "L", "lu", "S"}) {
    r = box.Run({command, "empty.kvt"});
    EXPECT_EQ(r.exit_code, 0) << command;
    EXPECT_EQ(r.out.find("does not exist"), std::string::npos) << command;
  }
}

TEST(DriverE2eTest, UnreadableNumberInTheSetFileStopsTheRun) {
  KelmotSandbox box;
  const std::string set = "[List0]\r\n*source=" + box.Path("src") + Native("/") +
                          "\r\n*destination=" + box.Path("dst") + Native("/") +
                          "\r\n*adestination=\r\na.txt | x | 1 | 32\r\n";
  WriteFile(box.Path("set.kvt"), set);
  RunResult r = box.Run({"b", "set.kvt", "/l"});
  EXPECT_EQ(r.exit_code, 1);
  const std::string message = "'x' is not a valid integer value in set.kvt line 5";
  EXPECT_TRUE(EndsWith(r.out, message + "\r\n")) << r.out;
  EXPECT_NE(ReadFile(box.DefaultLogPath()).find(message), std::string::npos);
  EXPECT_EQ(ReadFile(box.Path("set.kvt")), set);
  EXPECT_EQ(ReadFile(box.DefaultLogPath()).find(kEnd), std::string::npos);
}

#ifndef _WIN32
// Permission bits: POSIX only.
TEST(DriverE2eTest, UnreadableSetFileIsNotOverwritten) {
  KelmotSandbox box;
  WriteFile(box.Path("set.kvt"), "[List0]\r\n");
  SetMode(box.Path("set.kvt"), 0);
  RunResult r = box.RunUnprivileged({"b", "set.kvt"});
  EXPECT_EQ(r.exit_code, 2);
  SetMode(box.Path("set.kvt"), 0644);
  EXPECT_EQ(ReadFile(box.Path("set.kvt")), "[List0]\r\n");
}
#endif  // _WIN32

// A backup set with one new file on the source, so that /D asks a question.
class QuestionE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(box_.Path("src/a.txt"), "data");
    WriteFile(box_.Path("dst/.keep"), "");
    WriteFile(box_.Path("set.kvt"), "[List0]\r\n*source=" + box_.Path("src") + Native("/") +
                                        "\r\n*destination=" + box_.Path("dst") + Native("/") +
                                        "\r\n*adestination=\r\n");
  }
  KelmotSandbox box_;
};

TEST_F(QuestionE2eTest, AnswersFromAPipe) {
  RunResult r = box_.Run({"b", "set.kvt", "/d"}, "n\r\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("Apply changes? (y/n)\r\n"), std::string::npos) << r.out;
  EXPECT_FALSE(Exists(box_.Path("dst/a.txt")));

  // End of input answers Esc: no, and a question nobody answered fails the run.
  r = box_.Run({"b", "set.kvt", "/d", "/l"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.out.find("Apply changes? (y/n)\r\nNo answer to the question above (the input has "
                       "ended); taken as no\r\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(ReadFile(box_.DefaultLogPath())
                .find(" No answer to the question above (the input has ended); taken as no: "
                      "Apply changes? (y/n)\r\n"),
            std::string::npos);
  EXPECT_FALSE(Exists(box_.Path("dst/a.txt")));
  // So does the question about a file only on the destination (ExistFile=0).
  WriteFile(box_.Path("dst/b.txt"), "only here");
  WriteFile(box_.IniPath(), "[COMMON]\r\nVersion=v\r\nExistFile=0\r\n");
  r = box_.Run({"s", "set.kvt"}, "");
  EXPECT_EQ(r.exit_code, 2) << r.out;
  EXPECT_NE(r.out.find("Don't touch/Erase/Copy to source\r\nNo answer"), std::string::npos)
      << r.out;
  EXPECT_TRUE(Exists(box_.Path("dst/b.txt")));
  WriteFile(box_.IniPath(), "[COMMON]\r\nVersion=v\r\n");

  r = box_.Run({"b", "set.kvt", "/d"}, "y\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(ReadFile(box_.Path("dst/a.txt")), "data");
}

#ifndef _WIN32
// A terminal: POSIX only (pseudo-terminals).
TEST_F(QuestionE2eTest, AnswerFromATerminal) {
  PtyRun run(box_, {"b", "set.kvt", "/d"});
  ASSERT_TRUE(run.WaitFor("Apply changes? (y/n)")) << run.output();
  run.Send("y");  // one key, no Enter
  RunResult r = run.Finish();
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFile(box_.Path("dst/a.txt")), "data");
}
#endif  // _WIN32

#ifndef _WIN32
// A terminal: POSIX only (pseudo-terminals).
TEST_F(QuestionE2eTest, CtrlCAtAQuestionSavesNothing) {
  const std::string set_before = ReadFile(box_.Path("set.kvt"));
  PtyRun run(box_, {"b", "set.kvt", "/d", "/l"});
  ASSERT_TRUE(run.WaitFor("Apply changes? (y/n)")) << run.output();
  run.Send("\x03");
  RunResult r = run.Finish();
  EXPECT_EQ(r.exit_code, 128 + 2) << r.out;  // ended by SIGINT
  EXPECT_EQ(ReadFile(box_.Path("set.kvt")), set_before);
  EXPECT_FALSE(Exists(box_.Path("dst/a.txt")));
  EXPECT_EQ(ReadFile(box_.DefaultLogPath()).find(kEnd), std::string::npos);
}
#endif  // _WIN32

}  // namespace
}  // namespace kelmot::test
