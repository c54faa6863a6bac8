/*
 * Prints what a pair's lists would do and returns the go-ahead. ShowList splits the copylist by
 * direction in one pass, prints both totals even when they are zero, then the deletions and the
 * conflict losers to keep aside. It ends by waiting for the user and changes no list itself.
 */
#include <cstdint>
#include <string>

#include "backupset/filerec.h"
#include "commands/commands.h"
#include "console/console.h"
#include "platform/platform.h"
#include "run/question.h"
#include "run/run_log.h"
#include "run/run_state.h"

namespace kelmot {

namespace {

void PrintSection(const char* heading, int32_t count, int64_t bytes) {
  ConsoleWriteLine(heading);
  ConsoleWriteLine("Files: " + std::to_string(count));
  ConsoleWriteLine("bytes: " + std::to_string(bytes));
  ConsoleWriteLine("");
}

}  // namespace

bool ShowList(tslot1& pair, const std::string& title) {
  WriteLog("Showlist begin", 5);
  ConsoleWriteLine("");
  ConsoleWriteLine(ToOem(title));

  int32_t to_destination = 0;
  int64_t to_destination_bytes = 0;
  int32_t to_source = 0;
  int64_t to_source_bytes = 0;
  if (pair.copylist) {
    filerec& copylist = *pair.copylist;
    int count = copylist.Count();
    for (int i = 0; i < count; ++i) {
      const fileinfo* r = copylist.Record(i);
      // This relies on the order of the action values: those up to actOverwriteNewer go to the
      // destination. A record that passes neither test is counted in no section.
      if (r->action() <= actOverwriteNewer || r->action() == actModeOnSource) {
        ++to_destination;
        to_destination_bytes += BytesToCopy(*r);
      } else if (CopiesToSource(r->action())) {
        ++to_source;
        to_source_bytes += BytesToCopy(*r);
      }
    }
  }
  PrintSection("Files to copy from Source to Destination:", to_destination, to_destination_bytes);
  PrintSection("Files to copy from Destination to Source:", to_source, to_source_bytes);

  // An empty dellist still prints its section with zeros, and only a null one leaves it out; an
  // empty keeplist prints nothing.
  if (pair.dellist) {
    filerec& dellist = *pair.dellist;
    int32_t count = dellist.Count();
    int64_t bytes = 0;
    for (int i = 0; i < count; ++i) bytes += dellist.Record(i)->size();
    PrintSection("Files to delete:", count, bytes);
  }
  if (pair.keeplist && pair.keeplist->Count() > 0) {
    filerec& keeplist = *pair.keeplist;
    int32_t count = keeplist.Count();
    int64_t bytes = 0;
    for (int i = 0; i < count; ++i) bytes += keeplist.Record(i)->size();
    PrintSection("Conflicts' losing files to keep aside:", count, bytes);
  }

  bool apply;
  // Keys typed earlier are drained first, so that a stale one cannot dismiss the prompt; whichever
  // key follows, the result is true.
  if (CompareOnly) {
    while (KeyPressed()) ReadKey();
    ConsoleWriteLine("Press any key...");
    ReadKey();
    apply = true;
  } else {
    apply = AskQuestion("Apply changes? (y/n)") == 'Y';
  }
  WriteLog("Showlist end", 5);
  return apply;
}

}  // namespace kelmot
