// What the saver writes, for the loader to tell whether a file it read is
// exactly what a save of the same set would write.
#ifndef KELMOT_BACKUPSET_SET_FILE_TEXT_H_
#define KELMOT_BACKUPSET_SET_FILE_TEXT_H_

#include <string_view>

namespace kelmot {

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

// True when `text` is permission bits as the saver writes them: "0", or "0"
// and octal digits without a further leading zero ("0644").
inline bool IsSavedMode(std::string_view text) {
  if (text == "0") return true;
  if (text.size() < 2 || text[0] != '0' || text[1] < '1' || text[1] > '7') return false;
  for (size_t i = 2; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '7') return false;
  }
  return true;
}

// true: SetFileName holds exactly what SaveSet() would write for TheSet as it
// now stands (the loader, once it has read such a file); false: forget that.
void NoteSetFileMatches(bool matches);

}  // namespace kelmot

#endif  // KELMOT_BACKUPSET_SET_FILE_TEXT_H_
