// Where a run makes temporary files, noted in a small file beside the set
// file, so that a later run finds what a killed one left behind without
// listing whole trees (a pair with a stored list never lists its destination).
//
// The journal, TempJournalName(), holds one folder a line (each ending in a
// separator): the set file's own folder first, then each folder of a copy's
// target, written before the first temporary file in it. A run that ends
// removes it; one that is killed leaves it for the next run, which lists the
// folders it names (a listing removes the stale temporary files it meets).
// Main thread only.
#ifndef KELMOT_RUN_TEMP_JOURNAL_H_
#define KELMOT_RUN_TEMP_JOURNAL_H_

#include <string>

namespace kelmot {

// SetFileName + ".tmpdirs".
std::string TempJournalName();

// At the start of a run that holds the set file: when an earlier run left
// its journal, lists each folder it names, and keeps them to be listed again
// at the end (a leftover is removed only once it has been still for a
// while). Nothing is reported.
void CleanAfterEarlierRun();

// Notes that a temporary file is about to be made in `folder` (ending in a
// separator), between CleanAfterEarlierRun() and EndTempJournal() (at other
// times, as in tests of single parts, nothing is noted): the first time, the folder is added to the
// journal (which is made, with the set file's folder and those of an earlier run, before its first
// line). A journal that cannot be written is passed over.
void NoteTempFolder(const std::string& folder);

// The same for a save of the set file, in the set file's folder.
void NoteSetFileSave();

// At the end of the run: lists the earlier run's folders once more and
// removes the journal.
void EndTempJournal();

}  // namespace kelmot

#endif  // KELMOT_RUN_TEMP_JOURNAL_H_
