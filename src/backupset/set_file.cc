// Stand-in until the loader and saver are built.
#include "backupset/set_file.h"

namespace kelmot {

void LoadSet() {}
bool SetFileUnreadable() { return false; }
void SaveSet() {}

}  // namespace kelmot
