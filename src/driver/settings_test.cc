/*
 * Checks how settings are read, defaulted, reported and written back, and how SetUpLog() picks a
 * log file. The usual test writes a small kelmot.ini, calls the code, then compares the run state,
 * the file contents or the console text. The run state is global, so tests set or reread the
 * values they depend on.
 */
#include "driver/settings.h"

#include "driver/command_line.h"
#include "driver/driver_test_fixture.h"
#include "driver/ini_file.h"
#include "driver/log_setup.h"
#include "platform/text_codec.h"
#include "run/fatal_error.h"
#include "run/run_log.h"

namespace kelmot {
namespace {

// Points IniFileName at a file in the test's own folder; it does not exist until a test or
// WriteSetting() creates it.
class SettingsTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    IniFileName = Path("kelmot.ini");
  }
};

TEST_F(SettingsTest, FirstRunCreatesTheFileWithTheVersionAndDefaults) {
  ReadSettings();
  // Only the version marker is written; the other defaults live in the run state alone.
  EXPECT_EQ(Read("kelmot.ini"), "[COMMON]\r\nVersion=Halvoria (VORDAN) Ver. 2.0c\r\n");
  EXPECT_FALSE(CheckAttr);
  EXPECT_EQ(LogLevel, 10);
  EXPECT_FALSE(CheckFree);
  EXPECT_EQ(NewerFile, 2);
  EXPECT_EQ(ExistFile, 1);
  EXPECT_FALSE(DotDirs);
  EXPECT_GE(WorkerThreads, 1);
  EXPECT_LE(WorkerThreads, 8);
}

TEST_F(SettingsTest, ThreadsSettingGivesTheWorkerCount) {
  // The automatic count depends on the machine, so it is measured without a Threads key and then
  // expected for 0 and -3. Version=x keeps ReadSettings() from writing its marker into the file.
  const int32_t automatic = [this] {
    Write("kelmot.ini", "[COMMON]\r\nVersion=x\r\n");
    ReadSettings();
    return WorkerThreads;
  }();
  struct Case {
    const char* value;
    int32_t expected;  // -1: as many as the machine has
  } cases[] = {{"0", -1}, {"-3", -1}, {"1", 1}, {"3", 3}, {"12", 12}, {"100000", 64}};
  // 12 shows that the automatic limit of 8 does not bind a given count; 100000 is cut to 64.
  for (const Case& c : cases) {
    Write("kelmot.ini", std::string("[COMMON]\r\nVersion=x\r\nThreads=") + c.value + "\r\n");
    ReadSettings();
    EXPECT_EQ(WorkerThreads, c.expected < 0 ? automatic : c.expected) << "Threads=" << c.value;
  }
}

// Covers the accepted number forms: a 0x or $ prefix and a blank before the digits. A flag is true
// for a value other than 0, as with CheckFree=7. The unchanged file shows that an existing Version
// is not overwritten.
TEST_F(SettingsTest, ReadsTheValuesAndKeepsAnotherVersion) {
  const std::string content =
      "[COMMON]\r\nVersion=old one\r\nCheckAttr=0x1\r\nLogLevel=3\r\nCheckFree=7\r\n"
      "NewerFile= 3\r\nExistFile=$2\r\nDotDirs=1\r\n";
  Write("kelmot.ini", content);
  ReadSettings();
  EXPECT_EQ(Read("kelmot.ini"), content);
  EXPECT_TRUE(CheckAttr);
  EXPECT_EQ(LogLevel, 3);
  EXPECT_TRUE(CheckFree);
  EXPECT_EQ(NewerFile, 3);
  EXPECT_EQ(ExistFile, 2);
  EXPECT_TRUE(DotDirs);
}

TEST_F(SettingsTest, UnreadableValuesGiveTheDefaults) {
  // The bad values are words, a digit followed by a letter, and 0x100000000, which is 2 to the
  // power 32 and does not fit int32_t.
  Write("kelmot.ini",
        "[COMMON]\r\nVersion=x\r\nCheckAttr=true\r\nLogLevel=ten\r\nNewerFile=3x\r\n"
        "ExistFile=0x100000000\r\nCheckFree=\r\n");
  std::string console;
  SetConsoleCaptureForTest(&console);
  std::vector<std::string> problems = ReadSettings();
  EXPECT_FALSE(CheckAttr);
  EXPECT_EQ(LogLevel, 10);
  EXPECT_EQ(NewerFile, 2);
  EXPECT_EQ(ExistFile, 1);
  EXPECT_EQ(console, "");  // nothing until the log is there
  // Each value is reported once with its file and line; an empty one is no mistake.
  ReportSettingProblems(&problems);
  // Prints nothing, since the first call emptied the list.
  ReportSettingProblems(&problems);
  // The capture ends before the local string `console` goes out of scope.
  SetConsoleCaptureForTest(nullptr);
  const std::string where = " is not a valid integer value in " + IniFileName + " line ";
  EXPECT_EQ(console, "'true'" + where + "3\r\n'ten'" + where + "4\r\n'3x'" + where +
                         "5\r\n'0x100000000'" + where + "6\r\n");
}

TEST_F(SettingsTest, KeysTheProgramDoesNotKnowAreReportedOnceEach) {
  // Letter case does not matter (checkfree is CheckFree); comments, other
  // sections and the keys other parts of the program read are no mistake.
  Write("kelmot.ini",
        "[COMMON]\r\nVersion=x\r\nchekfree=1\r\ncheckfree=1\r\n; old=1\r\n"
        "EXCLUDE=*.tmp\r\nExcludeFrom=x\r\nversions=1\r\nKeepVersions=2\r\nMaxChange=5\r\n"
        "Threds=2\r\n[OTHER]\r\nFoo=1\r\n");
  std::string console;
  SetConsoleCaptureForTest(&console);
  std::vector<std::string> problems = ReadSettings();
  EXPECT_TRUE(CheckFree);
  ReportSettingProblems(&problems);
  SetConsoleCaptureForTest(nullptr);
  EXPECT_EQ(console, "Unknown setting 'chekfree' in " + IniFileName +
                         " line 3; it is ignored\r\nUnknown setting 'Threds' in " + IniFileName +
                         " line 11; it is ignored\r\n");
}

TEST_F(SettingsTest, AFileThatCannotBeWrittenEndsTheRun) {
  // Without a Version key ReadSettings() has to write the marker, and that write fails; with the
  // key present it would write nothing and not throw.
  std::string file = Write("kelmot.ini", "[COMMON]\r\n");
  MakeReadOnly(file);
  try {
    ReadSettings();
    FAIL() << "no ExitRun";
  } catch (const ExitRun& e) {
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.message, "Unable to write to " + IniFileName);
  }
}

// Adds an existing, empty settings file and a log level, set by hand because these tests do not
// call ReadSettings().
class RunLogTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    Write("kelmot.ini", "");  // the settings file beside the executable: a portable copy
    LogLevel = 10;
  }
};

TEST_F(RunLogTest, DefaultLogBesideAPortableCopyIsWrittenBack) {
  SetUpLog();
  EXPECT_EQ(LogFileName, Path("vordan.log"));
  // The chosen name is stored, so the next start finds it under `log`.
  EXPECT_EQ(ReadSetting("log", "-"), Path("vordan.log"));
  EXPECT_TRUE(Exists("vordan.log"));
  EXPECT_EQ(LogLevel, 10);
  EXPECT_EQ(console_, "");
  WriteLog("begin", 2);
  WriteLog("tracing", 5);
  // At level 3 the line of level 4 is dropped and the one of level 3 is kept: the limit itself
  // still counts.
  LogLevel = 3;
  WriteLog("skipped", 4);
  WriteLog("phase", 3);
  // A new log begins with the mark of its encoding where the system wants one.
  EXPECT_EQ(Read("vordan.log"), std::string(NewLogFileStart()) +
                                    "01.02.2024 10:01:33 begin\r\n01.02.2024 10:01:33 tracing\r\n"
                                    "01.02.2024 10:01:33 phase\r\n");
}

// First an existing log, whose old line must stay, then a name that does not exist yet and is
// created.
TEST_F(RunLogTest, ANamedLogIsAppendedToOrCreated) {
  Write("kelmot.ini", "[COMMON]\r\nlog=" + Path("my.log") + "\r\n");
  Write("my.log", "old\r\n");
  SetUpLog();
  WriteLog("new", 1);
  EXPECT_EQ(Read("my.log"), "old\r\n01.02.2024 10:01:33 new\r\n");

  Write("kelmot.ini", "[COMMON]\r\nlog=" + Path("other.log") + "\r\n");
  SetUpLog();
  EXPECT_EQ(LogFileName, Path("other.log"));
  EXPECT_TRUE(Exists("other.log"));
  // The default name is not tried while the named log works.
  EXPECT_FALSE(Exists("vordan.log"));
  EXPECT_EQ(console_, "");
}

#ifndef _WIN32
// The per-user places of POSIX systems.
TEST_F(SettingsTest, PerUserLogAndSettingsFoldersAreMadeWhenFirstWritten) {
  // An installed copy: no settings file beside the executable.
  IniFileName = ChooseIniFileName("");
  // Choosing the settings name makes no folder; that happens when ReadSettings() writes the
  // version marker.
  EXPECT_FALSE(Exists("home"));
  ReadSettings();
  EXPECT_EQ(Read("home/.config/kelmot/kelmot.ini"),
            "[COMMON]\r\nVersion=Halvoria (VORDAN) Ver. 2.0c\r\n");
  LogLevel = 10;
  SetUpLog();
  const std::string log = Path("home/.local/state/kelmot/vordan.log");
  EXPECT_EQ(LogFileName, log);
  EXPECT_EQ(ReadSetting("log", "-"), log);
  WriteLog("begin", 2);
  EXPECT_EQ(Read("home/.local/state/kelmot/vordan.log"), "01.02.2024 10:01:33 begin\r\n");
  EXPECT_FALSE(Exists("kelmot.ini"));
  EXPECT_FALSE(Exists("vordan.log"));
  EXPECT_EQ(console_, "");

  // A log named in the settings whose folder is missing falls back to the
  // per-user default; only that folder is ever made.
  WriteSetting("log", Path("no/such/x.log"));
  SetUpLog();
  EXPECT_EQ(LogFileName, log);
  EXPECT_FALSE(Exists("no"));
  EXPECT_EQ(console_, "New log name " + log + "\r\n");
}
#endif  // _WIN32

// The folder no/such is missing, so the named log can be neither appended to nor created.
// SetUpLog() then starts the default log, stores its name in the settings and announces it on the
// console.
TEST_F(RunLogTest, AnUnusableNameFallsBackToTheDefault) {
  Write("kelmot.ini", "[COMMON]\r\nlog=" + Path("no/such/dir.log") + "\r\n");
  Write("vordan.log", "old content\r\n");
  SetUpLog();
  EXPECT_EQ(LogFileName, Path("vordan.log"));
  EXPECT_EQ(ReadSetting("log", "-"), Path("vordan.log"));
  EXPECT_EQ(Read("vordan.log"), NewLogFileStart());  // the fallback log starts anew
  EXPECT_EQ(console_, "New log name " + Path("vordan.log") + "\r\n");
  EXPECT_EQ(LogLevel, 10);
}

// Both names fail, the default because a folder already has that name. LogLevel drops to 0, so
// WriteLog() returns at its level check for a line of level 1.
TEST_F(RunLogTest, NoUsableLogDisablesLogging) {
  Write("kelmot.ini", "[COMMON]\r\nlog=" + Path("no/such/dir.log") + "\r\n");
  MakeDir("vordan.log");  // the default cannot be a file either
  SetUpLog();
  EXPECT_EQ(console_, "Error in " + Path("vordan.log") + ". Log disabled.\r\n");
  EXPECT_EQ(LogLevel, 0);
  WriteLog("nothing", 1);  // goes nowhere, harms nothing
}

// WriteLog() appends only to an existing file, so a log removed after SetUpLog() is not created
// again.
TEST_F(RunLogTest, ALineThatCannotBeWrittenIsLost) {
  SetUpLog();
  Remove("vordan.log");
  WriteLog("lost", 1);
  EXPECT_FALSE(Exists("vordan.log"));
}

}  // namespace
}  // namespace kelmot
