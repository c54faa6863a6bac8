#include "driver/driver.h"

#include <clocale>
#include <string>
#include <vector>

#include "backupset/set_file.h"
#include "commands/commands.h"
#include "console/console.h"
#include "driver/command_line.h"
#include "driver/fatal_error.h"
#include "driver/run_log.h"
#include "driver/run_state.h"
#include "driver/settings.h"
#include "driver/usage.h"
#include "platform/platform.h"

namespace kelmot {

namespace {

constexpr std::string_view kBeginLine = "begin Halvoria (VORDAN) Ver. 2.0c";
constexpr std::string_view kEndLine = "end Halvoria (VORDAN) Ver. 2.0c";

int Run(const std::vector<std::string>& args) {
  if (args.size() < 3) Usage();
  ResetRunState();
  OptionParameters options =
      ReadOptionParameters(std::vector<std::string>(args.begin() + 3, args.end()));
  IniFileName = ChooseIniFileName(options.ini_name);
  ReadSettings();
  ApplyOptionLetters(options.letters);
  ListFileName = options.list_name.empty() ? "list1.lst" : options.list_name;
  if (LogLevel > 0) SetUpLog();
  WriteLog(kBeginLine, 2);

  TheSet.Clear();
  SetFileName = args[2];
  CommandParameter = args[1];
  std::string command = UpperAscii(args[1]);
  char letter = command.empty() ? '\0' : command[0];
  bool known = letter == 'B' || letter == 'L' || letter == 'S';
  if (Sys().FileExists(SetFileName)) {
    if (!known) Usage();
    LoadSet();
  }
  if (letter == 'B') {
    DoBackup();
  } else if (letter == 'L') {
    DoList();
  } else if (letter == 'S') {
    DoSync();
  }
  // A set file that exists but could not be read keeps its pairs: saving the
  // empty set over it would lose them.
  if (!CompareOnly && !SetFileUnreadable()) SaveSet();

  CurrentList.reset();
  TheSet.Clear();
  WriteLog(kEndLine, 2);
  return 0;
}

}  // namespace

int RunMain(int argc, char** argv) {
  std::setlocale(LC_ALL, "");  // the log's date and time formats, the number format
  ConsoleSetup();
  std::vector<std::string> args(argv, argv + argc);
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
