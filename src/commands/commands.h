// The three commands and the per-pair differences report.
#ifndef KELMOT_COMMANDS_COMMANDS_H_
#define KELMOT_COMMANDS_COMMANDS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "backupset/backupset.h"

namespace kelmot {

struct ScanAhead;

// The commands. `ahead`: a tree listed ahead for the first scan (see Search).
void DoBackup(std::unique_ptr<ScanAhead>* ahead = nullptr);
void DoSync(std::unique_ptr<ScanAhead>* ahead = nullptr);
void DoList(std::unique_ptr<ScanAhead>* ahead = nullptr);

// What R is asked to restore (the options of its command line).
struct RestoreRequest {
  std::string target;     // /t:<folder>: each pair's files go below it
  bool in_place = false;  // /s: into the sources themselves
  std::string only;       // /p:<path>: only what lies at or below this source path
  std::string as_of;      // /a:<date or time>: as the backup held the files then
};

// Restore: copies the files of each pair's backup (as its stored list records
// them, or as they were at request.as_of from the version folders) into the
// target, never deleting, overwriting a differing file only as NewerFile
// says; the set file is not changed. Throws ExitRun{1} for a request without
// a target or with a date that cannot be read.
void DoRestore(const RestoreRequest& request);

// Verify: compares each pair's destination with its stored list and, with
// `read_content`, every file's bytes with its source's; changes nothing. The
// run fails (exit code 2) when anything differs.
void DoVerify(bool read_content);

// Shows a pair's differences and asks whether to apply them. True to apply.
bool ShowList(tslot1& pair, const std::string& title);

// CopiedBytes in the general 15-significant-digit format (1E15, 1.5E15).
std::string FormatGeneral15(int64_t value);

}  // namespace kelmot

#endif  // KELMOT_COMMANDS_COMMANDS_H_
