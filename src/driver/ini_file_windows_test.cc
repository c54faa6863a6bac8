// The settings file on Windows: a file in the ANSI code page (Notepad's
// "ANSI") is read as that code page and written back in it.
#include <windows.h>

#include "driver/driver_test_fixture.h"
#include "driver/ini_file.h"

namespace kelmot {
namespace {

using IniFileWindowsTest = DriverTest;

TEST_F(IniFileWindowsTest, AnAnsiFileIsReadAndWrittenBackInTheCodePage) {
  if (GetACP() != 1252) GTEST_SKIP() << "written for code page 1252";
  std::string file = Write("s.ini", "[COMMON]\r\nlog=C:\\J\xFCrgen\\k.log\r\n");
  EXPECT_EQ(ReadIniString(file, "COMMON", "log", "-"), "C:\\J\xC3\xBCrgen\\k.log");
  EXPECT_TRUE(WriteIniString(file, "COMMON", "LogLevel", "3"));
  EXPECT_EQ(Read("s.ini"), "[COMMON]\r\nlog=C:\\J\xFCrgen\\k.log\r\nLogLevel=3\r\n");
  // A value the code page cannot hold makes the file UTF-8 with the mark.
  EXPECT_TRUE(WriteIniString(file, "COMMON", "log", "C:\\\xE6\x97\xA5\\k.log"));
  EXPECT_EQ(Read("s.ini"), "\xEF\xBB\xBF[COMMON]\r\nlog=C:\\\xE6\x97\xA5\\k.log\r\nLogLevel=3\r\n");
  EXPECT_EQ(ReadIniString(file, "COMMON", "log", "-"), "C:\\\xE6\x97\xA5\\k.log");
}

}  // namespace
}  // namespace kelmot
