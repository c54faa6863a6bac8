#include "driver/usage.h"

#include "console/console.h"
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
  ConsoleWriteLine("      <filename.kvt>   - backup set");
  ConsoleWriteLine("");
  ConsoleWriteLine("          /c  - only compare, do not copy and update .kvt");
  ConsoleWriteLine("          /v  - do not show progress");
  ConsoleWriteLine("          /l  - write log");
  ConsoleWriteLine("          /d  - show differences");
  ConsoleWriteLine("          /e  - do not show errors");
  ConsoleWriteLine("          /i  - define .ini file, instead it use <its filename>.ini");
  ConsoleWriteLine("          /f  - define list file, instead it write to list1.lst");
  if (PlatformId() == 2) ConsoleWriteLine("          /n  - copy access rights (NT, NTFS only)");
  ConsoleWriteLine("*Note: all operations are doing without confirmations");
  ConsoleWriteLine("");
  ConsoleWriteLine("Example:");
  ConsoleWriteLine("       KELMOT.EXE b arch01.kvt /l /d /i:VORDAN.INI");
}

void Usage() {
  PrintUsage();
  throw ExitRun{1, ""};
}

}  // namespace kelmot
