/*
 * Runs IsSafeKey over a table of keys and expected answers, printing the key on a mismatch.
 */
#include "backupset/safe_key.h"

#include <gtest/gtest.h>

namespace kelmot {
namespace {

TEST(SafeKeyTest, AcceptsOnlyPathsThatStayInsideTheRoot) {
  // Dots matter only as a whole component: "a..b/c" passes, while "a/../../x" fails at its first
  // "..".
  struct Case {
    const char* key;
    bool safe;
  } cases[] = {
      {"a.txt", true},        {"Docs/Old/notes.txt", true}, {".profile", true},
      {"a..b/c", true},       {"dir\\name", true},          {"", false},
      {"/etc/passwd", false}, {"../x", false},              {"a/../../x", false},
      {"a/./b", false},       {".", false},                 {"..", false},
      {"a//b", false},        {"a/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSafeKey(c.key), c.safe) << c.key;
}

}  // namespace
}  // namespace kelmot
