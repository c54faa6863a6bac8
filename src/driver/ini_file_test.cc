#include "driver/ini_file.h"

#include "driver/driver_test_fixture.h"

namespace kelmot {
namespace {

TEST(ParseIniIntegerTest, Table) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"3", true, 3},
      {" 3", true, 3},
      {"  +5", true, 5},
      {"-5", true, -5},
      {"2147483647", true, 2147483647},
      {"-2147483647", true, -2147483647},
      {"2147483648", false, 0},
      {"-2147483648", false, 0},
      {"99999999999999999999", false, 0},
      {"0x1", true, 1},
      {"0X1f", true, 31},
      {"0x0000000010", true, 16},
      {"0xFFFFFFFF", true, -1},
      {"0x80000000", true, INT32_MIN},
      {"0x100000000", false, 0},
      {"$10", true, 16},
      {"$ff", true, 255},
      {"$", false, 0},
      {"0x", false, 0},  // too short for hexadecimal, and not decimal
      {"0xg", false, 0},
      {"0x-1", false, 0},
      {"3x", false, 0},
      {"3 ", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"+", false, 0},
      {"true", false, 0},
      {"1.5", false, 0},
  };
  for (const Case& c : cases) {
    int32_t value = 12345;
    EXPECT_EQ(ParseIniInteger(c.text, &value), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    }
  }
}

using IniFileTest = DriverTest;

TEST_F(IniFileTest, ReadsLikeTheProfileFunctions) {
  struct Case {
    const char* content;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {"[COMMON]\r\nNewerFile=3\r\n", "NewerFile", "3"},
      {"[common]\nnewerfile = 3 \n", "NEWERFILE", "3"},  // case, blanks, LF lines
      {"[COMMON]\rA=1\rB=2", "B", "2"},                  // CR lines, no last line end
      {"  [ COMMON ]  \r\nA=\t x y \t\r\n", "A", "x y"},
      {"[COMMON]\r\nA=\"quoted \"\r\n", "A", "quoted "},  // one pair of quotes goes
      {"[COMMON]\r\nA='q'\r\n", "A", "q"},
      {"[COMMON]\r\nA=\"q'\r\n", "A", "\"q'"},
      {"[COMMON]\r\nA=1\r\nA=2\r\n", "A", "1"},                     // the first key counts
      {"[COMMON]\r\nA=1\r\n[COMMON]\r\nA=2\r\nB=3\r\n", "B", "-"},  // and the first section
      {"[OTHER]\r\nA=1\r\n[COMMON]\r\nB=2\r\n", "A", "-"},
      {"A=1\r\n[COMMON]\r\n", "A", "-"},  // before any section
      {"[COMMON]\r\nA\r\n", "A", "-"},    // no "="
      {"[COMMON]\r\nA=\r\n", "A", ""},
      {"[COMMON]\r\nA=x=y\r\n", "A", "x=y"},
      {"", "A", "-"},
  };
  for (const Case& c : cases) {
    std::string file = Write("s.ini", c.content);
    EXPECT_EQ(ReadIniString(file, "COMMON", c.key, "-"), c.expected) << c.content;
  }
  EXPECT_EQ(ReadIniString(Path("missing.ini"), "COMMON", "A", "dflt"), "dflt");
  // Values are cut at 1023 characters.
  std::string file = Write("s.ini", "[COMMON]\r\nA=" + std::string(2000, 'v') + "\r\n");
  EXPECT_EQ(ReadIniString(file, "COMMON", "A", ""), std::string(1023, 'v'));
}

TEST_F(IniFileTest, NumbersAndSwitches) {
  std::string file = Write("s.ini",
                           "[COMMON]\r\nN1= 3\r\nN2=3x\r\nN3=abc\r\nN4=$10\r\nN5=\"7\"\r\n"
                           "B1=1\r\nB2=true\r\nB3=0x1\r\nB4=0\r\nB5=-1\r\n");
  EXPECT_EQ(ReadIniInteger(file, "COMMON", "N1", 2), 3);
  EXPECT_EQ(ReadIniInteger(file, "COMMON", "N2", 2), 2);
  EXPECT_EQ(ReadIniInteger(file, "COMMON", "N3", 2), 2);
  EXPECT_EQ(ReadIniInteger(file, "COMMON", "N4", 2), 16);
  EXPECT_EQ(ReadIniInteger(file, "COMMON", "N5", 2), 7);
  EXPECT_EQ(ReadIniInteger(file, "COMMON", "absent", 10), 10);
  EXPECT_TRUE(ReadIniBool(file, "COMMON", "B1", false));
  EXPECT_FALSE(ReadIniBool(file, "COMMON", "B2", false));
  EXPECT_TRUE(ReadIniBool(file, "COMMON", "B2", true));
  EXPECT_TRUE(ReadIniBool(file, "COMMON", "B3", false));
  EXPECT_FALSE(ReadIniBool(file, "COMMON", "B4", true));
  EXPECT_TRUE(ReadIniBool(file, "COMMON", "B5", false));
}

TEST_F(IniFileTest, WriterKeepsEveryOtherLine) {
  struct Case {
    const char* before;
    const char* key;
    const char* after;
  };
  const Case cases[] = {
      // Replaced in place; comments, other keys and sections untouched.
      {"; mine\r\n[COMMON]\r\nVersion=-\r\nLogLevel=3\r\n[X]\r\na=b\r\n", "version",
       "; mine\r\n[COMMON]\r\nversion=V\r\nLogLevel=3\r\n[X]\r\na=b\r\n"},
      // Added at the end of its section, before the blank line and the next one.
      {"[COMMON]\r\nLogLevel=3\r\n\r\n[X]\r\na=b\r\n", "log",
       "[COMMON]\r\nLogLevel=3\r\nlog=V\r\n\r\n[X]\r\na=b\r\n"},
      {"[X]\na=b\n[common]\nA=1", "log", "[X]\na=b\n[common]\nA=1\r\nlog=V\r\n"},
      {"[COMMON]\r\n", "log", "[COMMON]\r\nlog=V\r\n"},
      // Section added at the end.
      {"[X]\na=b", "log", "[X]\na=b\r\n[COMMON]\r\nlog=V\r\n"},
      {"", "Version", "[COMMON]\r\nVersion=V\r\n"},
  };
  for (const Case& c : cases) {
    std::string file = Write("s.ini", c.before);
    EXPECT_TRUE(WriteIniString(file, "COMMON", c.key, "V"));
    EXPECT_EQ(Read("s.ini"), c.after) << c.before;
    EXPECT_EQ(ReadIniString(file, "COMMON", c.key, "-"), "V");
  }
  // A missing file is created.
  EXPECT_TRUE(WriteIniString(Path("new.ini"), "COMMON", "Version", "V"));
  EXPECT_EQ(Read("new.ini"), "[COMMON]\r\nVersion=V\r\n");
}

// A settings file an editor saved as UTF-8, with or without the mark, is read
// as UTF-8 and written back in the same form. (The ANSI code page is Windows's:
// ini_file_windows_test.cc.)
TEST_F(IniFileTest, UnicodeFilesAreReadAndWrittenBackInTheirForm) {
  const std::string path = "C:\\J\xC3\xBCrgen\\k.log";  // C:\Jürgen\k.log
  struct Case {
    const char* what;
    std::string mark;
  };
  const Case cases[] = {{"with the mark", "\xEF\xBB\xBF"}, {"without a mark", ""}};
  for (const Case& c : cases) {
    std::string file = Write("s.ini", c.mark + "[COMMON]\r\nlog=" + path + "\r\n");
    EXPECT_EQ(ReadIniString(file, "COMMON", "log", "-"), path) << c.what;
    EXPECT_TRUE(WriteIniString(file, "COMMON", "LogLevel", "3"));
    EXPECT_EQ(Read("s.ini"), c.mark + "[COMMON]\r\nlog=" + path + "\r\nLogLevel=3\r\n") << c.what;
  }
}

TEST_F(IniFileTest, WriterFailsWithoutHarm) {
  // A read-only file is refused even where the directory would allow a rename.
  std::string file = Write("ro.ini", "[COMMON]\r\nVersion=-\r\n");
  MakeReadOnly(file);
  EXPECT_FALSE(WriteIniString(file, "COMMON", "Version", "V"));
  EXPECT_EQ(Read("ro.ini"), "[COMMON]\r\nVersion=-\r\n");
  // A directory, and a file in a directory that does not exist.
  MakeDir("dir.ini");
  EXPECT_FALSE(WriteIniString(Path("dir.ini"), "COMMON", "Version", "V"));
  EXPECT_FALSE(WriteIniString(Path("no/such.ini"), "COMMON", "Version", "V"));
  EXPECT_FALSE(Exists("no"));
}

}  // namespace
}  // namespace kelmot
