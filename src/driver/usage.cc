/*
 * Prints the command-line help. PrintUsage() returns to its caller, while Usage() prints the same
 * text and then ends the run by throwing.
 */
#include "driver/usage.h"

#include "console/console.h"
#include "driver/command_line.h"
#include "platform/platform.h"
#include "run/fatal_error.h"

namespace kelmot {

void PrintUsage() {
  ConsoleWriteLine(kVersionLine);
  ConsoleWriteLine(
      "Usage: KELMOT.EXE <command> <filename.kvt> [/c] [/v] [/l] [/d] [/e] [/i:inifile] "
      "[/f:listfile]");
  ConsoleWriteLine("where:");
  ConsoleWriteLine("      <command>");
  ConsoleWriteLine("          B    - Backup");
  ConsoleWriteLine("          L[U] - Create list [Update .kvt]");
  ConsoleWriteLine("          S    - Synchronize");
  ConsoleWriteLine("          R    - Restore (with /t:<folder> or /s)");
  ConsoleWriteLine("          V    - Verify the backup");
  ConsoleWriteLine("      <filename.kvt>   - backup set");
  ConsoleWriteLine("");
  // The option lines come from kOptionTable, so a new entry there appears here without an edit.
  // Entries marked nt_only are left out unless PlatformId() is 2.
  for (const OptionSpec& option : kOptionTable) {
    if (!option.nt_only || PlatformId() == 2) ConsoleWriteLine(option.usage);
  }
  ConsoleWriteLine("*Note: all operations are doing without confirmations");
  ConsoleWriteLine("");
  ConsoleWriteLine("Example:");
  ConsoleWriteLine("       KELMOT.EXE b arch01.kvt /l /d /i:VORDAN.INI");
}

void Usage() {
  PrintUsage();
  // Throwing unwinds the callers' objects up to the handler of ExitRun, which calling exit() would
  // not do.
  throw ExitRun{1, ""};
}

}  // namespace kelmot
