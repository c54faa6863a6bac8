// How the text of a set file is encoded. The loader tells it from the file's
// bytes and notes it in the set (backupset::encoding); the saver writes the set
// back in the same form, so that a file an editor saved as UTF-8 stays UTF-8.
#ifndef KELMOT_BACKUPSET_SET_FILE_ENCODING_H_
#define KELMOT_BACKUPSET_SET_FILE_ENCODING_H_

#include <string>
#include <string_view>

namespace kelmot {

enum class SetFileEncoding : unsigned char {
  kCodePage,      // the set file code page (platform/text_codec.h); ASCII files too
  kUtf8WithMark,  // UTF-8 after a byte-order mark
  kUtf8,          // UTF-8 without a mark
};

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or code
// points past U+10FFFF).
bool IsUtf8(std::string_view text);

// Turns the lines of one set file, in order, into UTF-8. A mark at the start
// of the first line makes the file UTF-8. Otherwise the first line with a byte
// above 0x7F decides: when it is valid UTF-8 the file is taken for UTF-8 (text
// in an ANSI code page with such bytes almost never is), else for the code
// page. A later line that is not valid UTF-8 in a file taken for UTF-8 without
// a mark is read in the code page, so that no line is lost to a mixed file; the
// lines of a file with the mark keep their bytes.
class SetFileDecoder {
 public:
  // The UTF-8 text of the next line (without its line end), valid until the
  // next call.
  std::string_view Line(std::string_view raw);
  // What the lines so far showed.
  SetFileEncoding encoding() const { return encoding_; }
  // True once a line of a UTF-8 file was read in the code page.
  bool mixed() const { return mixed_; }

 private:
  SetFileEncoding encoding_ = SetFileEncoding::kCodePage;
  bool first_ = true;
  bool decided_ = false;
  bool mixed_ = false;
  std::string converted_;
};

// A whole text file read in the same way (the settings file): *encoding is
// set from the mark, or from whether the text is valid UTF-8 where it holds a
// byte above 0x7F; returns the text in UTF-8 without the mark.
std::string DecodeTextFile(std::string_view bytes, SetFileEncoding* encoding);
// The bytes of `utf8` written in `encoding`; text for the code page that it
// cannot hold is written as UTF-8 after the mark instead.
std::string EncodeTextFile(std::string_view utf8, SetFileEncoding encoding);

}  // namespace kelmot

#endif  // KELMOT_BACKUPSET_SET_FILE_ENCODING_H_
