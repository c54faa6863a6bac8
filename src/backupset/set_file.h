// The backup-set file (.kvt): loading it into TheSet and saving TheSet back.
#ifndef KELMOT_BACKUPSET_SET_FILE_H_
#define KELMOT_BACKUPSET_SET_FILE_H_

#include <functional>

namespace kelmot {

struct tslot1;

// Called by LoadSet() when it comes to the first file line of the first pair,
// with that pair as read so far (the roots and the single-file flag, which
// come before the list in a saved file): the run may start on its trees while
// the rest of the file loads. Called at most once, on the loading thread.
using FirstListBegins = std::function<void(const tslot1& pair)>;

// Reads SetFileName into TheSet (cleared first). Failures are reported here. A
// number that cannot be read is logged and throws ExitRun{1, "'<text>' is not
// a valid integer value in <set file> line <n>"}; the set file is left as it
// was. So does a line that begins with "*" but is no key line and holds no
// "|" (a misspelt key): ExitRun{1, "Error in <set file> line <n> ..."}. Lines
// before the first section header, and file lines whose name is
// absolute or has an empty, "." or ".." component, are reported with the line
// error message and skipped; so are escaped names that are no valid escaped
// form or that need no escaping (a "/" line that is no escaped name is an
// absolute one). Exact fields that cannot be read are ignored, as is anything
// after a seventh field: the record then keeps its four classic fields. A file that cannot be read
// (also part-way through) leaves TheSet empty and marks the run failed.
void LoadSet(const FirstListBegins& first_list = nullptr);

// True when the last LoadSet() found the set file present but could not read
// it, or found text in it but no section header (it is no set file); the
// end-of-run save is then skipped so that the file keeps what it holds.
bool SetFileUnreadable();

// Writes TheSet to SetFileName, replacing the file atomically, after making
// the copies since the last save durable (StartCopiesDurable, FinishCopiesDurable); when that
// fails, in this call or before in the run, nothing is written. Failures are reported here; the old
// file then stays as it was. A file line is "name | DOS time | size (low 32 bits) | attribute
// word", which every version reads, and for an exact record then "| exact time (ns since 1970) |
// size" and, where the record has them, "| permission bits" (octal), which older versions ignore. A
// name that the line cannot carry as it is is written escaped (backupset/escaped_key.h). A save
// that fails marks the run failed. True when the file was saved.
bool SaveSet();

// The save at the end of a run: SaveSet(), unless the run counted no
// difference, the loaded file was exactly what SaveSet() writes (the saver's
// line ends and forms, its order of lines, each list sorted with no name
// twice) and no pair has changed since; such a file is left as it is and
// "KVT file <SetFileName> unchanged" logged. True when the file holds the set.
bool SaveSetAtEnd();

// Reports that the set file could not be opened, read or written, for the
// loader and the saver: marks the run failed and writes "error open .kvt file
// <SetFileName>" to the log and, unless errors are hidden, to the console.
void ReportSetFileError();

// Checkpoints of a long run. Between StartCheckpoints() and StopCheckpoints(),
// Checkpoint() (called before each entry of a copy or deletion run) saves the
// set file
// with every pair's lists as they stand, once CheckpointSeconds have passed
// since the last save (a negative value: never) and never sooner than ten
// times the last save's duration, so that a killed run's work is not
// forgotten. Nothing is saved in a compare-only run or when the set file is
// not to be saved at the end of the run; after a failed save no other
// checkpoint is tried.
void StartCheckpoints();
void StopCheckpoints();
void Checkpoint();

}  // namespace kelmot

#endif  // KELMOT_BACKUPSET_SET_FILE_H_
