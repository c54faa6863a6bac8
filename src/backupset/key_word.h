// How the set file's lines are recognised: the loader decides a line's kind by
// its key word, and the saver keeps out names that would read as one.
#ifndef KELMOT_BACKUPSET_KEY_WORD_H_
#define KELMOT_BACKUPSET_KEY_WORD_H_

#include <string_view>

namespace kelmot {

// True when `line` begins with `word` (upper case) once its ASCII letters are
// upper-cased.
inline bool HasKeyWord(std::string_view line, std::string_view word) {
  if (line.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = line[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != word[i]) return false;
  }
  return true;
}

}  // namespace kelmot

#endif  // KELMOT_BACKUPSET_KEY_WORD_H_
