#include "scan/exclusion_matcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelmot {
namespace {

struct Case {
  const char* pattern;
  const char* key;  // '/' between folders; the entry is the key's last name
  bool folder;      // the entry's kind
  bool excluded;
};

// Splits `key` at its last '/' (turned into '\' for the Windows rules) and asks.
bool Ask(const ExclusionMatcher& m, std::string key, bool folder, PathStyle style) {
  if (style == PathStyle::kWindows) {
    for (char& c : key) {
      if (c == '/') c = '\\';
    }
  }
  size_t cut = key.rfind(Separator(style));
  if (cut == std::string::npos) return m.Excludes("", key, folder);
  return m.Excludes(std::string_view(key).substr(0, cut), std::string_view(key).substr(cut + 1),
                    folder);
}

void Check(const std::vector<Case>& cases, PathStyle style, KeyIdentity rule) {
  for (const Case& c : cases) {
    ExclusionMatcher m(style, rule);
    m.Add(c.pattern);
    EXPECT_EQ(Ask(m, c.key, c.folder, style), c.excluded)
        << "pattern '" << c.pattern << "' entry '" << c.key << "'" << (c.folder ? " (folder)" : "");
  }
}

TEST(ExclusionMatcherTest, PatternsOnPosix) {
  Check(
      {
          // A plain name matches at any depth, files and folders alike.
          {"node_modules", "node_modules", true, true},
          {"node_modules", "a/b/node_modules", true, true},
          {"node_modules", "a/node_modules.txt", false, false},
          {"core", "src/core", false, true},
          // A final separator: folders only.
          {".cache/", ".cache", true, true},
          {".cache/", "x/.cache", true, true},
          {".cache/", ".cache", false, false},
          {"Trash/", "Trash", true, true},
          // * and ? stay within a name.
          {"*.tmp", "a.tmp", false, true},
          {"*.tmp", "deep/er/b.tmp", false, true},
          {"*.tmp", "a.tmpx", false, false},
          {"*.tmp", ".tmp", false, true},
          {"a*c", "abbbc", false, true},
          {"a*c", "abbb", false, false},
          {"?.o", "x.o", false, true},
          {"?.o", "xy.o", false, false},
          {"?.o", "\xc3\xa9.o", false, true},  // one character, two bytes
          {"*~", "notes.txt~", false, true},
          // Sets.
          {"[abc].txt", "b.txt", false, true},
          {"[abc].txt", "d.txt", false, false},
          {"[a-c]x", "bx", false, true},
          {"[!a-c]x", "bx", false, false},
          {"[!a-c]x", "dx", false, true},
          {"[^0-9]", "7", false, false},
          {"[]]", "]", false, true},
          {"a[b", "a[b", false, true},  // no closing bracket: an ordinary '['
                                        // A separator inside: anchored at the root, whole key.
          {"build/out", "build/out", true, true},
          {"build/out", "x/build/out", true, false},
          {"/top", "top", false, true},
          {"/top", "a/top", false, false},
          {"docs/*.tmp", "docs/a.tmp", false, true},
          {"docs/*.tmp", "docs/sub/a.tmp", false, false},
          {"docs/*/x", "docs/a/x", false, true},
          {"/cache/", "cache", false, false},
          // ** crosses folders; **/ stands for whole folders, none included.
          {"docs/**", "docs/a/b/c.txt", false, true},
          {"**/build/", "build", true, true},
          {"**/build/", "a/b/build", true, true},
          {"**/build/", "a/b/build", false, false},
          {"a/**/b", "a/b", false, true},
          {"a/**/b", "a/x/y/b", false, true},
          {"a/**/b", "a/xb", false, false},
          {"a/**.log", "a/x/y.log", false, true},
          // The exact key rule: case matters.
          {"*.TMP", "a.tmp", false, false},
          {"Cache", "cache", true, false},
          // A backslash escapes.
          {"\\*", "*", false, true},
          {"\\*", "a", false, false},
          {"a\\?", "a?", false, true},
          // Blanks around a pattern are dropped; nothing of an empty one.
          {"  *.bak ", "x.bak", false, true},
          {"", "x", false, false},
          {"/", "x", true, false},
      },
      PathStyle::kPosix, KeyIdentity::kExactBytes);
}

TEST(ExclusionMatcherTest, PatternsOnWindows) {
  Check(
      {
          {"*.TMP", "a.tmp", false, true},
          {"cache/", "CACHE", true, true},
          {"\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89", false, true},  // Été and éTÉ
          {"[A-C]x", "bX", false, true},
          {"Build/Out", "build/out", true, true},  // '/' separates too
          {"Build\\Out", "build/out", true, true},
          {"a\\*", "a/b", false, true},  // no escape: '\' separates
          {"docs/**", "Docs/a/b.txt", false, true},
      },
      PathStyle::kWindows, KeyIdentity::kFoldedCase);
}

TEST(ExclusionMatcherTest, PathsAreTakenLiterally) {
  ExclusionMatcher m(PathStyle::kPosix, KeyIdentity::kExactBytes);
  m.AddPath("Backups/home", true);
  m.AddPath("a*[b]/set.kvt", false);
  EXPECT_TRUE(m.Excludes("Backups", "home", true));
  EXPECT_FALSE(m.Excludes("Backups", "home2", true));
  EXPECT_FALSE(m.Excludes("", "home", true));
  EXPECT_TRUE(m.Excludes("a*[b]", "set.kvt", false));
  EXPECT_FALSE(m.Excludes("ab", "set.kvt", false));
}

TEST(ExclusionMatcherTest, StoredKeysAreLeftOutWithTheirFolders) {
  ExclusionMatcher m(PathStyle::kPosix, KeyIdentity::kExactBytes);
  m.Add("node_modules/");
  m.Add("/build/out");
  m.Add("*.tmp");
  EXPECT_TRUE(m.ExcludesFileOrFolder("a/node_modules/x/y.js"));
  EXPECT_TRUE(m.ExcludesFileOrFolder("build/out/app"));
  EXPECT_TRUE(m.ExcludesFileOrFolder("build/out"));
  EXPECT_TRUE(m.ExcludesFileOrFolder("x/y.tmp"));
  EXPECT_FALSE(m.ExcludesFileOrFolder("node_modules"));  // a file of that name
  EXPECT_FALSE(m.ExcludesFileOrFolder("a/build/out/app"));
  EXPECT_FALSE(m.ExcludesFileOrFolder("src/main.cc"));
}

TEST(ExclusionMatcherTest, ManyStarsOnALongNameEndInTime) {
  ExclusionMatcher m(PathStyle::kPosix, KeyIdentity::kExactBytes);
  m.Add("*a*a*a*a*a*a*b");
  EXPECT_FALSE(m.Excludes("", std::string(200, 'a'), false));
}

}  // namespace
}  // namespace kelmot
