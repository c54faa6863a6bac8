// CompareKeys: keys compare as their sequences of case-folded code points,
// and under the exact identity rule equal sequences of unequal bytes compare
// by their bytes.
//
// UTF-8 is decoded strictly (no overlong forms, surrogates or values above
// U+10FFFF); a byte that does not begin a well-formed sequence stands for
// itself as the value 0x110000 + byte, above every code point. Each code point
// is mapped by Unicode simple case folding. The order is the lexicographic
// order of the folded sequences, then (exact rule) of the bytes, so it is a
// total order on the equality classes of either rule.
//
// Sorting a million keys calls this some twenty million times, mostly on ASCII
// with long common prefixes: equal ASCII runs are skipped eight bytes at a time
// and ASCII letters are folded inline; only non-ASCII text is decoded.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "backupset/filerec.h"
#include "backupset/folded_key.h"
#include "platform/key_rule.h"

namespace kelmot {

namespace {

#include "backupset/case_fold_table.inc"

constexpr uint32_t kInvalidBase = 0x110000;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

inline uint32_t Fold(uint32_t c) {
  if (c >= kFoldLimit) return c;
  return static_cast<uint32_t>(
      static_cast<int32_t>(c) +
      kFoldDelta[kFoldBlock[c >> kFoldShift]][c & ((1u << kFoldShift) - 1)]);
}

inline unsigned char FoldAscii(unsigned char c) {
  return static_cast<unsigned char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 32 : 0));
}

inline uint64_t LoadWord(const unsigned char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

inline bool IsContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// The code point at s[*at] (n bytes in all), advancing *at past it.
inline uint32_t Decode(const unsigned char* s, size_t n, size_t* at) {
  size_t i = *at;
  unsigned char b0 = s[i];
  size_t left = n - i;
  if (b0 < 0x80) {
    *at = i + 1;
    return b0;
  }
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (left >= 2 && IsContinuation(s[i + 1])) {
      *at = i + 2;
      return (uint32_t{b0} & 0x1F) << 6 | (s[i + 1] & 0x3F);
    }
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left >= 3) {
      unsigned char b1 = s[i + 1];
      unsigned char low = b0 == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
      unsigned char high = b0 == 0xED ? 0x9F : 0xBF;  // no surrogates
      if (b1 >= low && b1 <= high && IsContinuation(s[i + 2])) {
        *at = i + 3;
        return (uint32_t{b0} & 0x0F) << 12 | (uint32_t{b1} & 0x3F) << 6 | (s[i + 2] & 0x3F);
      }
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left >= 4) {
      unsigned char b1 = s[i + 1];
      unsigned char low = b0 == 0xF0 ? 0x90 : 0x80;   // no overlong forms
      unsigned char high = b0 == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
      if (b1 >= low && b1 <= high && IsContinuation(s[i + 2]) && IsContinuation(s[i + 3])) {
        *at = i + 4;
        return (uint32_t{b0} & 0x07) << 18 | (uint32_t{b1} & 0x3F) << 12 |
               (uint32_t{s[i + 2]} & 0x3F) << 6 | (s[i + 3] & 0x3F);
      }
    }
  }
  *at = i + 1;
  return kInvalidBase + b0;
}

// The result for keys whose folded forms are equal but whose bytes are not:
// one file under the folded rule, two ordered by their bytes under the exact
// one. Reached only by case twins, so the rule is read and the bytes compared
// again here, keeping the common paths as they were.
[[gnu::cold, gnu::noinline]] int TieBreak(const unsigned char* a, size_t na, const unsigned char* b,
                                          size_t nb) {
  if (KeyRule != KeyIdentity::kExactBytes) return 0;
  int c = std::memcmp(a, b, na < nb ? na : nb);
  if (c != 0) return c < 0 ? -1 : 1;
  return na < nb ? -1 : 1;
}

int CompareDecoded(const unsigned char* a, size_t na, size_t i, const unsigned char* b, size_t nb,
                   size_t j) {
  while (i < na && j < nb) {
    uint32_t x = Decode(a, na, &i);
    uint32_t y = Decode(b, nb, &j);
    if (x != y) {
      x = Fold(x);
      y = Fold(y);
      if (x != y) return x < y ? -1 : 1;
    }
  }
  if (i < na) return 1;
  if (j < nb) return -1;
  return TieBreak(a, na, b, nb);
}

// Writes the folded form of one decoded unit into bytes; returns its length.
inline int EncodeFolded(uint32_t c, unsigned char* bytes) {
  int count;
  if (c < 0x80) {
    bytes[0] = static_cast<unsigned char>(c);
    count = 1;
  } else if (c < 0x800) {
    bytes[0] = static_cast<unsigned char>(0xC0 | c >> 6);
    bytes[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    count = 2;
  } else if (c < 0x10000) {
    bytes[0] = static_cast<unsigned char>(0xE0 | c >> 12);
    bytes[1] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
    bytes[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    count = 3;
  } else if (c < kInvalidBase) {
    bytes[0] = static_cast<unsigned char>(0xF0 | c >> 18);
    bytes[1] = static_cast<unsigned char>(0x80 | (c >> 12 & 0x3F));
    bytes[2] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
    bytes[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    count = 4;
  } else {
    bytes[0] = 0xF8;
    bytes[1] = static_cast<unsigned char>(c - kInvalidBase);
    count = 2;
  }
  return count;
}

}  // namespace

int CompareKeys(std::string_view a_text, std::string_view b_text) {
  const auto* a = reinterpret_cast<const unsigned char*>(a_text.data());
  const auto* b = reinterpret_cast<const unsigned char*>(b_text.data());
  const size_t na = a_text.size();
  const size_t nb = b_text.size();
  const size_t n = na < nb ? na : nb;
  // Byte-identical text folds identically, whatever it holds: skip the common
  // prefix (keys in one list share long directory prefixes), then step back to
  // the start of the code point in which the keys part.
  size_t p = 0;
  while (p + 8 <= n && LoadWord(a + p) == LoadWord(b + p)) p += 8;
  while (p < n && a[p] == b[p]) ++p;
  if (p == na && p == nb) return 0;
  while (p > 0 && IsContinuation(a[p - 1])) --p;
  if (p > 0 && a[p - 1] >= 0xC0) --p;  // a lead byte whose sequence may run on
  size_t i = p;
  // Both keys are ASCII from p up to i, so offsets match in both.
  while (true) {
    while (i + 8 <= n) {
      uint64_t wa;
      uint64_t wb;
      std::memcpy(&wa, a + i, 8);
      std::memcpy(&wb, b + i, 8);
      if (wa != wb || (wa & kHighBits) != 0) break;
      i += 8;
    }
    size_t stop = i + 8 < n ? i + 8 : n;
    for (; i < stop; ++i) {
      unsigned char x = a[i];
      unsigned char y = b[i];
      if ((x | y) & 0x80) return CompareDecoded(a, na, i, b, nb, i);
      if (x != y) {
        x = FoldAscii(x);
        y = FoldAscii(y);
        if (x != y) return x < y ? -1 : 1;
      }
    }
    if (i == n) break;
  }
  if (na == nb) return TieBreak(a, na, b, nb);
  return na < nb ? -1 : 1;
}

bool KeyIsAscii(std::string_view key) {
  const auto* p = reinterpret_cast<const unsigned char*>(key.data());
  size_t n = key.size();
  size_t i = 0;
  uint64_t high = 0;
  for (; i + 8 <= n; i += 8) high |= LoadWord(p + i);
  if ((high & kHighBits) != 0) return false;
  for (; i < n; ++i) {
    if (p[i] & 0x80) return false;
  }
  return true;
}

uint64_t FoldedChunk(std::string_view key, size_t depth, bool ascii, int* rest) {
  const auto* p = reinterpret_cast<const unsigned char*>(key.data());
  const size_t n = key.size();
  uint64_t chunk = 0;
  if (ascii) {
    size_t left = depth < n ? n - depth : 0;
    *rest = static_cast<int>(left < 9 ? left : 9);
    size_t take = left < 8 ? left : 8;
    for (size_t k = 0; k < take; ++k) chunk |= uint64_t{FoldAscii(p[depth + k])} << (56 - 8 * k);
    return chunk;
  }
  // Produce the folded form from the start; keep bytes depth .. depth + 8.
  size_t out = 0;  // folded bytes produced so far
  size_t i = 0;
  unsigned char bytes[4];
  while (i < n && out < depth + 9) {
    int count = EncodeFolded(Fold(Decode(p, n, &i)), bytes);
    for (int k = 0; k < count; ++k, ++out) {
      if (out >= depth && out < depth + 8) chunk |= uint64_t{bytes[k]} << (56 - 8 * (out - depth));
    }
  }
  size_t left = out > depth ? out - depth : 0;
  *rest = static_cast<int>(left < 9 ? left : 9);
  return chunk;
}

void AppendFoldedForm(std::string_view key, std::string* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(key.data());
  const size_t n = key.size();
  unsigned char bytes[4];
  for (size_t i = 0; i < n;) {
    int count = EncodeFolded(Fold(Decode(p, n, &i)), bytes);
    out->append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
  }
}

}  // namespace kelmot
