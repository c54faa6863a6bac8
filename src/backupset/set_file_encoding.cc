#include "backupset/set_file_encoding.h"

#include <cstdint>
#include <cstring>

#include "platform/text_codec.h"

namespace kelmot {

namespace {

constexpr std::string_view kMark = "\xEF\xBB\xBF";

constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// The index of the first byte at or after `i` that is not ASCII, or the
// length. Eight bytes a step: a set file is mostly ASCII names.
size_t SkipAscii(std::string_view text, size_t i) {
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if ((word & kHighBits) != 0) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

bool IsAscii(std::string_view text) {
  return SkipAscii(text, 0) == text.size();
}

}  // namespace

bool IsUtf8(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const unsigned char b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      i = SkipAscii(text, i);
      continue;
    }
    size_t length;
    unsigned char low = 0x80;  // the range of the second byte
    unsigned char high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3;
      if (b0 == 0xE0) low = 0xA0;   // overlong
      if (b0 == 0xED) high = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4;
      if (b0 == 0xF0) low = 0x90;   // overlong
      if (b0 == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
      return false;
    }
    if (n - i < length) return false;
    const unsigned char b1 = static_cast<unsigned char>(text[i + 1]);
    if (b1 < low || b1 > high) return false;
    for (size_t k = 2; k < length; ++k) {
      const unsigned char b = static_cast<unsigned char>(text[i + k]);
      if (b < 0x80 || b > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

std::string_view SetFileDecoder::Line(std::string_view raw) {
  if (first_) {
    first_ = false;
    if (raw.starts_with(kMark)) {
      raw.remove_prefix(kMark.size());
      encoding_ = SetFileEncoding::kUtf8WithMark;
      decided_ = true;
    }
  }
  // A file with the mark says what it is: its lines keep their bytes, as the
  // saver wrote them (a name that is not valid UTF-8 included).
  if (encoding_ == SetFileEncoding::kUtf8WithMark || IsAscii(raw)) return raw;
  if (!decided_) {
    decided_ = true;
    if (IsUtf8(raw)) encoding_ = SetFileEncoding::kUtf8;
  }
  if (encoding_ != SetFileEncoding::kCodePage) {
    if (IsUtf8(raw)) return raw;
    mixed_ = true;
  }
  if (SetFileLineToUtf8(raw, &converted_)) return converted_;
  return raw;
}

std::string DecodeTextFile(std::string_view bytes, SetFileEncoding* encoding) {
  if (bytes.starts_with(kMark)) {
    *encoding = SetFileEncoding::kUtf8WithMark;
    return std::string(bytes.substr(kMark.size()));
  }
  *encoding = SetFileEncoding::kCodePage;
  if (IsAscii(bytes)) return std::string(bytes);
  if (IsUtf8(bytes)) {
    *encoding = SetFileEncoding::kUtf8;
    return std::string(bytes);
  }
  std::string converted;
  if (SetFileLineToUtf8(bytes, &converted)) return converted;
  return std::string(bytes);
}

std::string EncodeTextFile(std::string_view utf8, SetFileEncoding encoding) {
  std::string out;
  if (encoding == SetFileEncoding::kCodePage && SetFileCodePageHolds(utf8)) {
    AppendInSetFileCodePage(utf8, &out);
    return out;
  }
  if (encoding != SetFileEncoding::kUtf8) out.append(kMark);
  out.append(utf8);
  return out;
}

}  // namespace kelmot
