/*
 * Checks the path rules under both rule sets in one build, by passing the set explicitly to each
 * call. Three of the tests walk a table that pairs an input with its expected answers, and the
 * fourth carries one string through a series of calls, so the order of its steps matters.
 */
#include "platform/path_rules.h"

#include <gtest/gtest.h>

namespace kelmot {
namespace {

constexpr PathStyle kPosix = PathStyle::kPosix;
constexpr PathStyle kWindows = PathStyle::kWindows;

TEST(PathRulesTest, SafeKeysStayInsideTheRoot) {
  // The two flags say whether each rule set accepts the key. Take "sub/..\x": POSIX splits it at
  // '/' only and sees the harmless name "..\x", while Windows also splits at '\' and meets a ".."
  // component. No row is refused by POSIX and accepted by Windows.
  struct Case {
    const char* key;
    bool posix;
    bool windows;
  } cases[] = {
      {"a.txt", true, true},
      {"Docs/Old/notes.txt", true, true},
      {"Docs\\Old\\notes.txt", true, true},  // one odd name on POSIX, three parts on Windows
      {".profile", true, true},
      {"a..b/c", true, true},
      {"", false, false},
      {"/etc/passwd", false, false},
      {"../x", false, false},
      {"a/../../x", false, false},
      {"a/./b", false, false},
      {".", false, false},
      {"..", false, false},
      {"a//b", false, false},
      {"a/", false, false},
      // What a backslash or a colon can do on Windows only.
      {"..\\outside.txt", true, false},
      {"sub\\..\\..\\x", true, false},
      {"\\\\server\\share\\x", true, false},
      {"\\Windows\\x", true, false},
      {"a\\", true, false},
      {"a\\\\b", true, false},
      {"C:\\x.txt", true, false},
      {"C:x.txt", true, false},
      {"a.txt:stream", true, false},
      {"sub/..\\x", true, false},
      // Names the Windows system would change or take for a device.
      {"...", true, false},
      {"a. ", true, false},
      {"dir./x", true, false},
      {"what?", true, false},
      {"a*b", true, false},
      {"CON", true, false},
      {"sub/nul.txt", true, false},
      {"Aux.tar.gz", true, false},
      {"com1", true, false},
      {"LPT9.log", true, false},
      {"COM\xC2\xB9", true, false},
      {"NUL .txt", true, false},
      {"CONOUT$", true, false},
      {"console", true, true},
      {"com10", true, true},
      {"lpt", true, true},
      {"NULL.txt", true, true},
      {"xcon", true, true},
  };
  for (const Case& c : cases) {
    // EXPECT carries on after a mismatch, so one run reports every wrong row. The prefix tells
    // which rule set failed, as both lines print the same key.
    EXPECT_EQ(IsSafeKey(c.key, kPosix), c.posix) << "POSIX: " << c.key;
    EXPECT_EQ(IsSafeKey(c.key, kWindows), c.windows) << "Windows: " << c.key;
  }
  // These keys cannot go in the table: a string_view made from a const char* ends at the first
  // NUL, so the row would test the safe key "a". The explicit length 3 keeps the NUL and the 'b'.
  EXPECT_FALSE(IsSafeKey(std::string_view("a\0b", 3), kPosix));
  EXPECT_FALSE(IsSafeKey(std::string_view("a\0b", 3), kWindows));
}

TEST(PathRulesTest, DirectoryAndNameParts) {
  // In each row directory and name put together give the path again, so no character may be lost
  // or counted twice: "C:plan.xls" splits into "C:" and "plan.xls".
  struct Case {
    PathStyle style;
    const char* path;
    const char* directory;
    const char* name;
  } cases[] = {
      {kPosix, "/data/sub/a.txt", "/data/sub/", "a.txt"},
      {kPosix, "/data/", "/data/", ""},
      {kPosix, "plan.xls", "", "plan.xls"},
      {kPosix, "c:x\\y.txt", "", "c:x\\y.txt"},  // ':' and '\' are ordinary characters
      {kWindows, "C:\\data\\sub\\a.txt", "C:\\data\\sub\\", "a.txt"},
      {kWindows, "C:plan.xls", "C:", "plan.xls"},
      {kWindows, "C:/data/a.txt", "C:/data/", "a.txt"},
      {kWindows, "plan.xls", "", "plan.xls"},
      {kWindows, "\\\\server\\share\\", "\\\\server\\share\\", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DirectoryPart(c.path, c.style), c.directory) << c.path;
    EXPECT_EQ(NamePart(c.path, c.style), c.name) << c.path;
  }
}

TEST(PathRulesTest, RootsAndKeys) {
  std::string root = "/data";
  AddSeparator(&root, kPosix);
  EXPECT_EQ(root, "/data/");
  // A second call must change nothing, so a root may pass through here more than once.
  AddSeparator(&root, kPosix);
  EXPECT_EQ(root, "/data/");
  root = "D:\\backup";
  AddSeparator(&root, kWindows);
  EXPECT_EQ(root, "D:\\backup\\");
  root = "data\\";
  AddSeparator(&root, kPosix);  // a backslash ends no POSIX folder
  EXPECT_EQ(root, "data\\/");
  // An empty path must not become "\", which would name the root of the current drive.
  root.clear();
  AddSeparator(&root, kWindows);
  EXPECT_EQ(root, "");

  EXPECT_EQ(CurrentDirectoryRoot(kPosix), "./");
  EXPECT_EQ(CurrentDirectoryRoot(kWindows), ".\\");

  EXPECT_EQ(JoinKey("", "a.txt", kPosix), "a.txt");
  EXPECT_EQ(JoinKey("sub", "b.txt", kPosix), "sub/b.txt");
  EXPECT_EQ(JoinKey("sub", "b.txt", kWindows), "sub\\b.txt");
  EXPECT_EQ(KeyFolder("a/b/c.txt", kPosix), "a/b");
  // With '\' an ordinary character the whole key is one name at the root, so its folder is empty.
  EXPECT_EQ(KeyFolder("a\\b\\c.txt", kPosix), "");
  EXPECT_EQ(KeyFolder("a\\b\\c.txt", kWindows), "a\\b");
  EXPECT_EQ(KeyFolder("c.txt", kWindows), "");
}

TEST(PathRulesTest, PathsOfTheOtherSystem) {
  // True means refused here, the reverse of the safe-key table. Both flags may be false, since a
  // path such as "Data/" is foreign to neither system.
  struct Case {
    const char* path;
    bool posix;    // refused by the POSIX rule
    bool windows;  // refused by the Windows rule
  };
  const Case cases[] = {
      {"C:\\Data\\", true, false},
      {"d:/data/", true, false},
      {"E:", true, false},
      {"\\\\server\\share\\", true, false},
      {"/home/me/Data/", false, true},
      {"/", false, true},
      {"//server/share/", false, false},  // a share to Windows, a path to POSIX
      {"C:notes", false, false},          // a name with a colon on POSIX, relative on Windows
      {"Data/", false, false},
      {"\\Data", false, false},  // one backslash: a name on POSIX, the drive's root on Windows
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsOtherSystemPath(c.path, kPosix), c.posix) << c.path;
    EXPECT_EQ(IsOtherSystemPath(c.path, kWindows), c.windows) << c.path;
  }
}

}  // namespace
}  // namespace kelmot
