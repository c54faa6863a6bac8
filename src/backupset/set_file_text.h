// What the saver writes, for the loader to tell whether a file it read is
// exactly what a save of the same set would write.
#ifndef KELMOT_BACKUPSET_SET_FILE_TEXT_H_
#define KELMOT_BACKUPSET_SET_FILE_TEXT_H_

#include <string_view>

namespace kelmot {

// True when a file line for `key` reads back as an entry with the same key
// (the saver leaves other names out).
bool StorableKey(std::string_view key);

// True when `text` is a number as the saver writes it: "0", or an optional
// "-" and decimal digits without a leading zero.
inline bool IsSavedNumber(std::string_view text) {
  if (text == "0") return true;
  size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
  if (i == text.size() || text[i] < '1' || text[i] > '9') return false;
  for (++i; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// true: SetFileName holds exactly what SaveSet() would write for TheSet as it
// now stands (the loader, once it has read such a file); false: forget that.
void NoteSetFileMatches(bool matches);

}  // namespace kelmot

#endif  // KELMOT_BACKUPSET_SET_FILE_TEXT_H_
