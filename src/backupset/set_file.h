// The backup-set file (.kvt): loading it into TheSet and saving TheSet back.
#ifndef KELMOT_BACKUPSET_SET_FILE_H_
#define KELMOT_BACKUPSET_SET_FILE_H_

namespace kelmot {

// Reads SetFileName into TheSet (cleared first). Failures are reported here. A
// number that cannot be read throws ExitRun{1, "'<text>' is not a valid integer
// value"}; the set file is left as it was.
void LoadSet();

// True when the last LoadSet() found the set file present but could not read
// it, or found text in it but no section header (it is no set file); the
// end-of-run save is then skipped so that the file keeps what it holds.
bool SetFileUnreadable();

// Writes TheSet to SetFileName, replacing the file atomically. Failures are
// reported here.
void SaveSet();

}  // namespace kelmot

#endif  // KELMOT_BACKUPSET_SET_FILE_H_
