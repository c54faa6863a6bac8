#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "backupset/filerec.h"
#include "backupset/folded_key.h"
#include "support/key_rule_scope.h"

namespace kelmot {
namespace {

// The whole folded form of a key, eight bytes at a time.
std::string Folded(const std::string& key) {
  std::string out;
  bool ascii = KeyIsAscii(key);
  for (size_t depth = 0;; depth += 8) {
    int rest = 0;
    uint64_t chunk = FoldedChunk(key, depth, ascii, &rest);
    for (int k = 0; k < std::min(rest, 8); ++k) out += static_cast<char>(chunk >> (56 - 8 * k));
    if (rest < 9) return out;
  }
}

int Sign(int v) {
  return (v > 0) - (v < 0);
}

// Byte order, a proper prefix first.
int ByteSign(const std::string& a, const std::string& b) {
  return Sign(a.compare(b));
}

// The table gives the folded order. The folded rule takes it as it is; the
// exact rule takes it too but orders keys whose folded forms are equal by
// their bytes, so only byte-equal keys compare equal.
TEST(CompareKeysTest, FoldsCaseAcrossScriptsAndTheExactRuleBreaksTiesByBytes) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"readme.txt", "README.TXT", 0},
      {"Sub/A.txt", "sub/a.TXT", 0},
      {"a", "B", -1},
      {"[", "a", -1},  // '[' sorts below the letters, not between them
      {"_", "a", -1},  // folding goes to lower case: "_" sorts before "A" too
      {"abc", "ABCD", -1},
      {"", "", 0},
      {"", "a", -1},
      // Past the eight-byte steps: the difference is in a later word.
      {"Documents/Photos 2019/Report 1.txt", "documents/photos 2019/report 1.TXT", 0},
      {"Documents/Photos 2019/Report 1.txt", "documents/photos 2019/report 2.txt", -1},
      // Latin-1 and Latin Extended.
      {"\xC3\x84.txt", "\xC3\xA4.txt", 0},  // Ä ä
      {"Stra\xC3\x9F"
       "e",
       "STRA\xC3\x9F"
       "E",
       0},                              // ß
      {"\xE1\xBA\x9E", "\xC3\x9F", 0},  // ẞ folds to ß
      {"\xC3\x84", "\xC3\xB6", -1},     // ä before ö
      {"\xC5\xBF", "S", 0},             // long s
      {"\xE2\x84\xAA", "k", 0},         // Kelvin sign
      // Cyrillic, Greek, Armenian, Deseret (four bytes).
      {"\xD0\x96", "\xD0\xB6", 0},  // Ж ж
      {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
       "\xD0\xBF\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2", 0},  // Привет пРИВЕТ
      {"\xCE\xA3", "\xCF\x83", 0},                              // Σ σ
      {"\xCF\x82", "\xCF\x83", 0},                              // final ς σ
      {"\xD4\xB1", "\xD5\xA1", 0},                              // Ա ա
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", 0},              // 𐐀 𐐨
      {"a\xD0\x96", "A\xD0\xB7", -1},                           // ж before з
      // Bytes that are not UTF-8 compare as themselves, above every character.
      {"\xC4", "\xC4", 0},
      {"\xC4", "\xE4", -1},
      {"\xC4", "\xF4\x8F\xBF\xBF", 1},  // above U+10FFFF's encoding
      {"\xC1\x81", "A", 1},             // overlong A is not A
      {"\xC1\x81", "\xC1\xA1", -1},
      {"\xED\xA0\x80", "\xED\xA0\x80", 0},  // a surrogate: three bytes
      {"\xC3", "\xC3\x84", 1},              // a cut sequence is a stray byte
      {"x\xC3\x84y", "X\xC3\xA4Y", 0},
      {"\xF5\x80\x80\x80", "\xF5\x80\x80\x80", 0},
  };
  for (KeyIdentity rule : {KeyIdentity::kFoldedCase, KeyIdentity::kExactBytes}) {
    test::KeyRuleScope scope(rule);
    for (const Case& c : cases) {
      int sign = c.sign;
      if (sign == 0 && rule == KeyIdentity::kExactBytes) sign = ByteSign(c.a, c.b);
      EXPECT_EQ(Sign(CompareKeys(c.a, c.b)), sign) << c.a << " vs " << c.b;
      EXPECT_EQ(Sign(CompareKeys(c.b, c.a)), -sign) << c.b << " vs " << c.a;
    }
  }
}

class CompareKeysRuleTest : public ::testing::TestWithParam<KeyIdentity> {
 protected:
  test::KeyRuleScope rule_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(BothRules, CompareKeysRuleTest,
                         ::testing::Values(KeyIdentity::kExactBytes, KeyIdentity::kFoldedCase));

TEST_P(CompareKeysRuleTest, OrderIsConsistent) {
  // Every string of up to three pieces: mixed ASCII, case pairs, multibyte
  // characters and stray bytes, of lengths around the eight-byte steps.
  const char* pieces[] = {"a", "A",    "Zz",   "\xC3\x84", "\xC3\xA4", "\xD0\x96", "\xE2\x84\xAA",
                          "k", "\xC3", "\x80", "abcdefg",  "ABCDEFG"};
  std::vector<std::string> keys;
  for (const char* x : pieces) {
    keys.push_back(x);
    for (const char* y : pieces) {
      keys.push_back(std::string(x) + y);
      keys.push_back(std::string(x) + y + "abcdefgh" + x);
    }
  }
  std::sort(keys.begin(), keys.end(),
            [](const std::string& x, const std::string& y) { return CompareKeys(x, y) < 0; });
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(CompareKeys(keys[i], keys[i]), 0);
    for (size_t j = i + 1; j < keys.size(); ++j) {
      int forward = Sign(CompareKeys(keys[i], keys[j]));
      ASSERT_LE(forward, 0) << keys[i] << " / " << keys[j];
      ASSERT_EQ(Sign(CompareKeys(keys[j], keys[i])), -forward) << keys[i] << " / " << keys[j];
      // The folded forms, compared as bytes, agree (the sort relies on it);
      // where they are equal the exact rule orders by the bytes.
      int folded = Sign(Folded(keys[i]).compare(Folded(keys[j])));
      if (folded == 0 && GetParam() == KeyIdentity::kExactBytes) {
        folded = ByteSign(keys[i], keys[j]);
      }
      ASSERT_EQ(folded, forward) << keys[i] << " / " << keys[j];
    }
  }
}

}  // namespace
}  // namespace kelmot
