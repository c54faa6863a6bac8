// How a key goes into a file line of the set file.
//
// A file line is "name | fields"; the loader trims the line and the name,
// splits at the first "|", ends a line at CR or LF and the file at 0x1A, and
// takes a line beginning with a key word ("[List", "*...") for a header or a
// key line. A key that such reading would change is written escaped: "/",
// then the key with every byte that the line cannot carry as "%XX" (two
// upper-case hexadecimal digits). No key begins with "/", and a reader that
// knows no escaped lines refuses the line as an absolute name and skips it.
#ifndef KELMOT_BACKUPSET_ESCAPED_KEY_H_
#define KELMOT_BACKUPSET_ESCAPED_KEY_H_

#include <string>
#include <string_view>

namespace kelmot {

// True when `key` can be written as it is: not empty, no byte below 0x20, no
// 0x7F, no "|", no blank at either end, and no start that reads as a header
// or a key line ("*", "[List"). ("%" is escaped only in escaped lines.)
bool PlainKey(std::string_view key);

// Appends the escaped line form of `key` ("/" and the escaped bytes) to *out.
void AppendEscapedKey(std::string_view key, std::string* out);

// The key that the escaped form `text` (beginning with "/") stands for; false
// when `text` is no valid escaped form (a "%" without two hexadecimal digits
// after it).
bool UnescapeKey(std::string_view text, std::string* key);

}  // namespace kelmot

#endif  // KELMOT_BACKUPSET_ESCAPED_KEY_H_
