#include "console/console_text.h"

namespace kelmot {

namespace {

// The length of the valid UTF-8 sequence at text[i], or 0 when the bytes
// there are none (a stray continuation byte, a cut or overlong sequence).
size_t Utf8Length(std::string_view text, size_t i) {
  const auto at = [&text](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = at(i);
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (at(i + 1) < low || at(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string ShowControlCharacters(std::string_view text) {
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  auto escape = [&shown](unsigned char c) {
    shown += "\\x";
    shown += kHex[c >> 4];
    shown += kHex[c & 15];
  };
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F) {
        escape(c);
      } else {
        shown += static_cast<char>(c);
      }
      continue;
    }
    const size_t length = Utf8Length(text, i);
    if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080..U+009F: the C1 controls as UTF-8 encodes them.
      escape(c);
      escape(static_cast<unsigned char>(text[++i]));
    } else if (length > 0) {
      shown.append(text.substr(i, length));
      i += length - 1;
    } else if (c <= 0x9F) {
      // A byte outside any UTF-8 sequence that a terminal of an 8-bit
      // character set takes for a C1 control (0x9B starts a command there).
      escape(c);
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

}  // namespace kelmot
