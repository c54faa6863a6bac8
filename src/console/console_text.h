// Text shown on the console that came from outside the program (file names,
// lines of a set file, system messages).
#ifndef KELMOT_CONSOLE_CONSOLE_TEXT_H_
#define KELMOT_CONSOLE_CONSOLE_TEXT_H_

#include <string>
#include <string_view>

namespace kelmot {

// `text` up to its first NUL, with every character that a terminal or console
// could take as a command shown as \xNN instead: the bytes below 0x20, 0x7F,
// and U+0080..U+009F as UTF-8 encodes them (C2 80..C2 9F). Every other byte is
// kept, valid UTF-8 or not.
std::string ShowControlCharacters(std::string_view text);

}  // namespace kelmot

#endif  // KELMOT_CONSOLE_CONSOLE_TEXT_H_
