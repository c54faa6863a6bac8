/*
 * Chooses the log file and appends time-stamped lines to it. SetUpLog() has to come first, since
 * WriteLog() appends to LogFileName without creating it; a LogLevel of 0 then silences lines of
 * level 1 and above.
 */
#include "driver/run_log.h"

#include <string>

#include "console/console.h"
#include "driver/command_line.h"
#include "driver/run_state.h"
#include "driver/settings.h"
#include "platform/platform.h"

namespace kelmot {

void WriteLog(std::string_view message, int32_t level) {
  if (level > LogLevel) return;
  std::string line = Sys().LogTimestamp();
  line += ' ';
  line += message;
  line += "\r\n";
  // The file must still exist: a log deleted during the run loses the line.
  Sys().AppendToFile(LogFileName, line, false);
}

void SetUpLog() {
  const std::string default_name = ExecutableDirectory() + "vordan.log";
  std::string value = ReadSetting("log", "-");
  if (value == "-") {
    LogFileName = default_name;
    WriteSetting("log", LogFileName);
  } else {
    LogFileName = value;
  }
  // An existing log is tried first and keeps its lines; the second call, with true, creates the
  // file and would start it anew.
  if (Sys().AppendToFile(LogFileName, "", false) == 0) return;
  if (Sys().AppendToFile(LogFileName, "", true) == 0) return;
  LogFileName = default_name;
  WriteSetting("log", LogFileName);
  if (Sys().AppendToFile(LogFileName, "", true) != 0) {
    ConsoleWriteLine(ToOem("Error in " + LogFileName + ". Log disabled."));
    LogLevel = 0;
  } else {
    ConsoleWriteLine(ToOem("New log name " + LogFileName));
  }
}

}  // namespace kelmot
