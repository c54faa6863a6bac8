// The order of CompareKeys as plain byte order, for sorting many keys without
// comparing them pairwise.
//
// A key's folded form is the byte string made of its code points, each case
// folded and written in UTF-8, with every byte that is not valid UTF-8 written
// as the two bytes 0xF8, byte. Comparing folded forms byte by byte (a proper
// prefix first) gives exactly the order and the equality of CompareKeys.
#ifndef KELMOT_BACKUPSET_FOLDED_KEY_H_
#define KELMOT_BACKUPSET_FOLDED_KEY_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelmot {

// True when every byte of `key` is ASCII (its folded form is then as long as
// the key itself).
bool KeyIsAscii(std::string_view key);

// Bytes depth .. depth + 7 of the folded form of `key`, the first in the high
// byte, zeros past its end. *rest := the number of folded bytes from depth on,
// capped at 9 (9: the form goes on past these eight bytes). `ascii` must be
// KeyIsAscii(key).
uint64_t FoldedChunk(std::string_view key, size_t depth, bool ascii, int* rest);

// Appends the folded form of `key` to *out.
void AppendFoldedForm(std::string_view key, std::string* out);

}  // namespace kelmot

#endif  // KELMOT_BACKUPSET_FOLDED_KEY_H_
