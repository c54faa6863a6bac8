#include "backupset/escaped_key.h"

#include <cstdint>
#include <cstring>

#include "backupset/key_word.h"

namespace kelmot {

namespace {

// Bytes escaped anywhere in an escaped line: the control bytes (line ends,
// the end-of-file mark, and the rest, which would also reach a terminal that
// shows the file), the field separator and the escape mark itself.
bool AlwaysEscaped(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == '|' || c == '%';
}

// Whether any of the eight bytes of `word` is a control byte (below 0x20),
// 0x7F or '|': the bytes a plain key line cannot hold. Exact: the classic
// "has a byte less than n" and "has a zero byte" tests, which give no false
// answers as a whole.
bool WordNeedsEscape(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  auto has_zero = [](uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
  const bool below_blank = ((word - kOnes * 0x20) & ~word & kHigh) != 0;
  return below_blank || has_zero(word ^ (kOnes * 0x7F)) || has_zero(word ^ (kOnes * '|'));
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool PlainKey(std::string_view key) {
  if (key.empty() || key.front() == ' ' || key.back() == ' ') return false;
  if (key.front() == '*' || (key.front() == '[' && HasKeyWord(key, "[LIST"))) return false;
  // Eight bytes a step: this runs for every line a save writes.
  size_t i = 0;
  for (; i + 8 <= key.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, key.data() + i, 8);
    if (WordNeedsEscape(word)) return false;
  }
  for (; i < key.size(); ++i) {
    const auto u = static_cast<unsigned char>(key[i]);
    if (u < 0x20 || u == 0x7F || u == '|') return false;
  }
  return true;
}

void AppendEscapedKey(std::string_view key, std::string* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out->push_back('/');
  for (size_t i = 0; i < key.size(); ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    // A blank at either end would be trimmed away.
    if (AlwaysEscaped(c) || (c == ' ' && (i == 0 || i + 1 == key.size()))) {
      out->push_back('%');
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
}

bool UnescapeKey(std::string_view text, std::string* key) {
  key->clear();
  if (text.empty() || text.front() != '/') return false;
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] != '%') {
      key->push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return false;
    key->push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return true;
}

}  // namespace kelmot
