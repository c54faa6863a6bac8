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

// Shows a pair's differences and asks whether to apply them. True to apply.
bool ShowList(tslot1& pair, const std::string& title);

// CopiedBytes in the general 15-significant-digit format (1E15, 1.5E15).
std::string FormatGeneral15(int64_t value);

}  // namespace kelmot

#endif  // KELMOT_COMMANDS_COMMANDS_H_
