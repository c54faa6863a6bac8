#include "driver/driver.h"

#include <clocale>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "apply/versions.h"
#include "backupset/set_file.h"
#include "commands/commands.h"
#include "console/console.h"
#include "driver/command_line.h"
#include "driver/log_setup.h"
#include "driver/settings.h"
#include "driver/usage.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/text_codec.h"
#include "run/fatal_error.h"
#include "run/run_log.h"
#include "run/run_state.h"
#include "run/temp_journal.h"
#include "scan/search.h"

namespace kelmot {

namespace {

constexpr std::string_view kBeginLine = "begin Halvoria (VORDAN) Ver. 2.0c";
constexpr std::string_view kEndLine = "end Halvoria (VORDAN) Ver. 2.0c";

// Ends the run before anything is read or written to the set file: the message
// goes to the log and, through RunMain, to the console; the exit code is 1.
[[noreturn]] void StopRun(const std::string& message) {
  WriteLog(message, 1);
  throw ExitRun{1, message};
}

int Run(const std::vector<std::string>& args) {
  switch (FindInfoRequest(args)) {
    case InfoRequest::kHelp:
      PrintUsage();
      return 0;
    case InfoRequest::kVersion:
      ConsoleWriteLine(kVersionLine);
      return 0;
    case InfoRequest::kNone:
      break;
  }
  if (args.size() < 3) Usage();
  ResetRunState();
  // The run's start names the folder in which it keeps older versions.
  VersionStamp = VersionFolderName(std::time(nullptr));
  OptionParameters options =
      ReadOptionParameters(std::vector<std::string>(args.begin() + 3, args.end()));
  if (options.has_unknown) Usage();
  IniFileName = ChooseIniFileName(options.Name('I'));
  // The settings the user named are not the ones in use: say which are.
  std::string ini_note;
  if (!options.Name('I').empty() && IniFileName != options.Name('I')) {
    ini_note = "Settings file " + options.Name('I') + " does not exist; using " + IniFileName;
    ConsoleWriteLine(ToOem(ini_note));
  }
  std::vector<std::string> setting_problems = ReadSettings();
  ApplyOptionLetters(options.letters);
  ListFileName = options.Name('F');
  if (ListFileName.empty()) ListFileName = "list1.lst";
  if (LogLevel > 0) {
    SetUpLog();
  } else {
    NameUnwrittenLog();
  }
  WriteLog(kBeginLine, 2);
  if (!ini_note.empty()) WriteLog(ini_note, 2);
  ReportSettingProblems(&setting_problems);
  if (std::string error; !ReadExclusions(&error)) StopRun(error);

  TheSet.Clear();
  SetFileName = args[2];
  CommandParameter = args[1];
  std::string command = UpperAscii(args[1]);
  char letter = command.empty() ? '\0' : command[0];
  bool known = letter == 'B' || letter == 'L' || letter == 'S' || letter == 'R' || letter == 'V';
  // A mistyped name must not run on an empty set and leave a new file behind.
  if (!Sys().PathExists(SetFileName)) StopRun("Set file " + SetFileName + " does not exist");
  if (!known) Usage();
  // One run at a time per set file: a second one would save over the first
  // one's record. A file that cannot be opened is not locked; the loader
  // reports it and the run does not save it.
  bool busy = false;
  int error = 0;
  std::unique_ptr<FileLock> lock = Sys().LockFile(SetFileName, &busy, &error);
  if (busy) StopRun("Set file " + SetFileName + " is in use by another run");
  if (!lock && !Sys().PathExists(SetFileName)) {
    StopRun("Set file " + SetFileName + " does not exist");
  }
  // What a killed run left in the folders it noted is removed first.
  CleanAfterEarlierRun();
  // The scan's workers start on the first source tree as soon as the loader
  // has read its root, and list it while the rest of the set file loads.
  std::unique_ptr<ScanAhead> ahead;
  const bool scans_sources = letter != 'R' && letter != 'V';
  LoadSet([&ahead, scans_sources](const tslot1& pair) {
    if (scans_sources) ahead = StartScanAhead(pair);
  });
  if (letter == 'B') {
    DoBackup(&ahead);
  } else if (letter == 'L') {
    DoList(&ahead);
  } else if (letter == 'S') {
    DoSync(&ahead);
  } else if (letter == 'R') {
    DoRestore({options.Name('T'), options.letters.find('S') != std::string::npos, options.Name('P'),
               options.Name('A')});
  } else if (letter == 'V') {
    DoVerify(options.letters.find('R') != std::string::npos);
  }
  ahead.reset();
  // A set file that exists but could not be read keeps its pairs: saving the
  // empty set over it would lose them. Restore and verify change no list.
  if (scans_sources && !CompareOnly && !SetFileUnreadable()) SaveSetAtEnd();

  EndTempJournal();
  CurrentList.reset();
  TheSet.Clear();
  WriteLog(kEndLine, 2);
  return RunFailed() ? 2 : 0;
}

}  // namespace

int RunMain(int argc, char** argv) {
  KeepFreedMemory();
  std::setlocale(LC_ALL, "");  // the log's date and time formats, the number format
  ConsoleSetup();
  std::vector<std::string> args = CommandLineArguments(argc, argv);
  int code;
  try {
    code = Run(args);
  } catch (const ExitRun& exit) {
    if (!exit.message.empty()) ConsoleWriteLine(ToOem(exit.message));
    code = exit.code;
  }
  ConsoleFlush();
  return code;
}

}  // namespace kelmot
