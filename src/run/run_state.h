// The run-wide state: file names, run options, settings values, run state and
// run counters. One instance per process, plain globals, set during start-up
// and read by the commands.
#ifndef KELMOT_RUN_RUN_STATE_H_
#define KELMOT_RUN_RUN_STATE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backupset/backupset.h"
#include "backupset/filerec.h"

namespace kelmot {

// File names.
extern std::string SetFileName;
extern std::string ListFileName;
extern std::string IniFileName;
extern std::string LogFileName;
// Parameter 1 as typed (the List command looks for its U).
extern std::string CommandParameter;

// Run options.
extern bool CompareOnly;
extern bool ShowProgress;
extern bool ShowDiff;
extern bool ShowErrors;
extern bool CopyAccess;
extern int32_t LogLevel;

// Settings values.
extern bool CheckAttr;
extern bool DotDirs;  // also scan directories whose names begin with '.'
// The exclusion patterns of the Exclude and ExcludeFrom settings, in order
// (scan/exclusion_matcher.h tells their syntax).
extern std::vector<std::string> ExcludePatterns;
extern bool CheckFree;
extern int32_t NewerFile;
extern int32_t ExistFile;
extern int32_t CheckpointSeconds;  // between saves of a long run; negative: none
// Older versions: KeepVersions keeps each file that a run replaces or deletes
// in the versions folder of its root (see apply/versions.h); version folders
// older than KeepVersionsDays days are removed at the start of a run (0: none).
extern bool KeepVersions;
extern int32_t KeepVersionsDays;
// The guard against mass change: a pair that would overwrite or delete more
// than this share (percent) of its stored list, and at least 100 files, is not
// applied without the user's consent. 0: no guard.
extern int32_t MaxChange;
// How many threads may run the system calls of a scan, or the copies, at once:
// at least 1 (everything on the main thread). The program's logic always stays
// on the main thread; only listings, file queries and copies are spread.
extern int32_t WorkerThreads;

// Run state.
extern backupset TheSet;                      // the pairs of the backup-set file
extern std::unique_ptr<filerec> CurrentList;  // the last scan's result, until taken
extern bool SyncCopy;
// The name of this run's version folder: its start, local time,
// "YYYY-MM-DD_HHMMSS". Set by the driver before the command runs.
extern std::string VersionStamp;

// Run counters.
extern int32_t CopiedCount;
extern int64_t CopiedBytes;
extern int32_t ErrorCount;
extern int32_t NewCount;
extern int32_t UpdatedCount;
extern int32_t DeleteCount;
extern int32_t DeletedCount;
extern int32_t DeleteErrorCount;  // deletions that failed

// Marks the run as having failed somewhere (a file given up, a file not
// written, a pair left undecided); the run goes on, and its exit code becomes 2.
void MarkRunFailed();
// True when something failed in this run: MarkRunFailed() was called, or a
// copy or a deletion was given up.
bool RunFailed();

// Resets everything above to its value at process start (tests use it too).
void ResetRunState();
// Sets the run counters to zero (the failure mark stays).
void ZeroCounters();

}  // namespace kelmot

#endif  // KELMOT_RUN_RUN_STATE_H_
