// The steps that the Backup, Synchronize and List commands share: the checks
// and scans before the comparisons, and the report loop after them.
#ifndef KELMOT_COMMANDS_COMMAND_STEPS_H_
#define KELMOT_COMMANDS_COMMAND_STEPS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "scan/search.h"

namespace kelmot {

// Everything a command does before its comparisons, for all pairs of TheSet:
//  - no pairs: returns false at once, having printed, logged and changed nothing;
//  - a pair with an empty source or destination: prints "source path N<n> is
//    empty" or "destination path N<n> is empty" (n 1-based, source tested
//    first, first failing pair only) and returns false, with nothing reset;
//  - pairs that feed each other in a cycle (TreeMap): logs the line naming
//    them (level 1) and throws ExitRun{1, line}, having scanned nothing;
//  - otherwise sets every pair's scan filters (TreeMap) and zeroes its
//    left-out counts, zeroes the seven run counters; refuses (tslot1::refused,
//    reported in one line each, run marked failed) every pair whose source
//    root cannot be read or is of the wrong kind (not a folder; for a
//    single-file pair not a file), and every pair without an other
//    destination whose stored list records files while its destination root
//    holds no entry at all; refused pairs are not scanned and get no
//    srcfiles; when `sync`, stores NewerFile in
//    *kept_newer_file (when given) and sets NewerFile to 3; scans
//    the destination of every pair without a stored list; scans every source
//    into its srcfiles (the old list freed), setting source_incomplete and
//    source_problem from the scan; when `sync`, also scans the destination of
//    every pair with a stored list into its dstnow, in parallel with that
//    pair's source scan (a destination that cannot be read completely leaves
//    dstnow empty and is said once, on the console unless errors are hidden,
//    and in the log); and returns true. *ahead, when given, goes
//    to the scan of its tree (see Search) and is dropped at the end.
// `writes_destination`: false for the List command, which never writes into
// a destination and so refuses no pair for its destination.
bool PrepareRun(bool sync, int32_t* kept_newer_file = nullptr,
                std::unique_ptr<ScanAhead>* ahead = nullptr, bool writes_destination = true);

// The report loop, run after the comparisons: for each pair clears declined,
// skips it when it has no differences (an empty copylist and, when `sync`, no
// dellist and no keeplist entry), adds its entry counts (copylist, and
// dellist and keeplist when `sync`) to the difference total, and, when ShowDiff or CompareOnly is set, shows the
// differences report titled "[Apply ]differences from <source> to
// <destination>" and sets declined from the answer. A compare-only run first
// prints, for a pair whose scans left entries out by the exclusion patterns,
// "exclusions left out <n> entries of <source>[ and <m> of <destination>]".
// Returns the difference total.
// With `guard`, each pair with differences first passes the guard against
// mass change (GuardMassChange): a pair it stops is declined, and the run
// marked failed, unless the run is compare-only or asks (/d).
int32_t ReportLoop(bool sync, bool guard = false);

// The guard against mass change for pair n: the files it would overwrite
// (copies over an existing file, either way) or delete (when `sync`), against
// the files its destination list records. True when MaxChange is set and they
// are at least 100 and more than MaxChange percent of the list; one line with
// the counts is then printed and logged (level 1). /c and /d print the line
// for every pair with differences (log level 3), so that the share is seen.
bool GuardMassChange(int n, bool sync);

// The log's found line of the totals: "        found new files <n>   update
// files <n>" (the Synchronize command adds its files to delete).
std::string FoundLogText();

// The totals of a command that copies (B, R): on the console when there were
// differences or /d is off (and progress is shown), and in the log.
void ReportCopyTotals(int total);

}  // namespace kelmot

#endif  // KELMOT_COMMANDS_COMMAND_STEPS_H_
