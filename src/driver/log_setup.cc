#include "driver/log_setup.h"

#include <string>

#include "console/console.h"
#include "driver/command_line.h"
#include "driver/settings.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "run/run_state.h"

namespace kelmot {

namespace {

// Creates (empties) the log file; the default log's folder is made first, as
// the per-user state folder may not exist yet.
int CreateLog(const std::string& name, const std::string& default_name) {
  if (name == default_name) Sys().EnsureDirectoryPath(DirectoryPart(name));
  return Sys().AppendToFile(name, "", true);
}

}  // namespace

void SetUpLog() {
  const std::string default_name = DefaultLogFileName();
  std::string value = ReadSetting("log", "-");
  if (value == "-") {
    LogFileName = default_name;
    WriteSetting("log", LogFileName);
  } else {
    LogFileName = value;
  }
  if (Sys().AppendToFile(LogFileName, "", false) == 0) return;
  if (CreateLog(LogFileName, default_name) == 0) return;
  LogFileName = default_name;
  WriteSetting("log", LogFileName);
  if (CreateLog(LogFileName, default_name) != 0) {
    ConsoleWriteLine(ToOem("Error in " + LogFileName + ". Log disabled."));
    LogLevel = 0;
  } else {
    ConsoleWriteLine(ToOem("New log name " + LogFileName));
  }
}

}  // namespace kelmot
