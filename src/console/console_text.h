// Text shown on the console that came from outside the program (file names,
// lines of a set file, system messages).
#ifndef KELMOT_CONSOLE_CONSOLE_TEXT_H_
#define KELMOT_CONSOLE_CONSOLE_TEXT_H_

#include <string>
#include <string_view>

namespace kelmot {

// `text` up to its first NUL, with every character that a terminal or console
// could take as a command shown as \xNN instead: the bytes below 0x20, 0x7F,
// U+0080..U+009F as UTF-8 encodes them (C2 80..C2 9F), and the bytes 0x80..0x9F
// that are no part of a valid UTF-8 sequence (C1 controls to a terminal of an
// 8-bit character set). Every other byte is kept, valid UTF-8 or not. The run
// log takes its lines through here too.
std::string ShowControlCharacters(std::string_view text);

}  // namespace kelmot

#endif  // KELMOT_CONSOLE_CONSOLE_TEXT_H_
