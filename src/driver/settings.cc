/*
 * Moves settings from the file IniFileName into the run state and writes single values back.
 * ReadSettings() returns its complaints instead of printing them, because the log is not chosen
 * yet; ReportSettingProblems() delivers them afterwards. ReadExclusions() is a separate step that
 * fills ExcludePatterns from a list and then from a file. A failed write ends the run with
 * ExitRun, while an unreadable number only falls back to its default.
 */
#include "driver/settings.h"

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "driver/command_line.h"
#include "driver/ini_file.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "run/fatal_error.h"
#include "run/run_log.h"
#include "run/run_state.h"

namespace kelmot {

std::string ReadSetting(std::string_view key, std::string_view default_value) {
  return ReadIniString(IniFileName, kSettingsSection, key, default_value);
}

void WriteSetting(std::string_view key, std::string_view value) {
  // The per-user settings folder is made by the first write into it.
  std::string folder = DirectoryPart(IniFileName);
  // A folder that cannot be made shows up as a failed write below.
  if (!folder.empty()) Sys().EnsureDirectoryPath(folder);
  if (!WriteIniString(IniFileName, kSettingsSection, key, value)) {
    throw ExitRun{1, "Unable to write to " + IniFileName};
  }
}

namespace {

// A number setting: the key's default when it is absent, empty or not a number;
// the last is noted in `problems`.
int32_t ReadNumber(std::string_view key, int32_t default_value,
                   std::vector<std::string>* problems) {
  int line = 0;
  std::string text = ReadIniStringAt(IniFileName, kSettingsSection, key, "", &line);
  int32_t value = 0;
  if (ParseIniInteger(text, &value)) return value;
  if (line > 0 && !text.empty()) {
    problems->push_back("'" + text + "' is not a valid integer value in " + IniFileName + " line " +
                        std::to_string(line));
  }
  return default_value;
}

// The threads setting: absent, 0 or negative means as many as the machine
// has, at most 8; a given count is kept within reason.
int32_t ThreadCount(int32_t setting) {
  constexpr int32_t kMaxAuto = 8;
  constexpr int32_t kMaxGiven = 64;
  if (setting > 0) return std::min(setting, kMaxGiven);
  // hardware_concurrency() may return 0 when the count is unknown; the lower bound turns that into
  // one worker. 16 cores give 8, while a setting of 12 gives 12.
  int32_t cores = static_cast<int32_t>(std::thread::hardware_concurrency());
  return std::clamp(cores, 1, kMaxAuto);
}

bool IsKnownSetting(std::string_view key) {
  for (std::string_view known : kKnownSettings) {
    if (key.size() == known.size() && UpperAscii(key) == UpperAscii(known)) return true;
  }
  return false;
}

// A misspelt key ("Checkfree") would otherwise be ignored without a word.
void NoteUnknownKeys(std::vector<std::string>* problems) {
  for (const IniKey& entry : ReadIniKeys(IniFileName, kSettingsSection)) {
    if (IsKnownSetting(entry.key)) continue;
    problems->push_back("Unknown setting '" + entry.key + "' in " + IniFileName + " line " +
                        std::to_string(entry.line) + "; it is ignored");
  }
}

bool ReadFlag(std::string_view key, bool default_value, std::vector<std::string>* problems) {
  return ReadNumber(key, default_value ? 1 : 0, problems) != 0;
}

}  // namespace

bool ReadExclusions(std::string* error) {
  // A second call starts afresh instead of adding the same patterns again. On a false return the
  // patterns of Exclude are already in the list.
  ExcludePatterns.clear();
  std::string list = ReadSetting("Exclude", "");
  // Each piece runs to the next ';' or to the end: "*.tmp;;*.bak" gives two patterns, as the empty
  // middle piece is dropped. Blanks around a pattern are kept, so "a; b" gives "a" and " b".
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string pattern = list.substr(start, end - start);
    if (pattern.find_first_not_of(" \t") != std::string::npos) ExcludePatterns.push_back(pattern);
    start = end + 1;
  }
  std::string name = ReadSetting("ExcludeFrom", "");
  if (name.empty()) return true;
  // Under Windows rules a drive prefix such as "C:" counts as absolute too.
  bool absolute = IsSeparator(name[0]) ||
                  (PathRule == PathStyle::kWindows && name.size() > 1 && name[1] == ':');
  if (!absolute) name = DirectoryPart(IniFileName) + name;
  int code = 0;
  std::unique_ptr<SequentialFile> file = Sys().OpenRead(name, &code);
  std::string text;
  if (file) {
    char buffer[8192];
    for (long got; (got = file->Read(buffer, sizeof buffer, &code)) != 0;) {
      if (got < 0) {
        // Dropping the file marks a read failure the same way as a failed open, so one check below
        // covers both. No pattern is taken from a partly read file.
        file.reset();
        break;
      }
      text.append(buffer, static_cast<size_t>(got));
    }
  }
  if (!file) {
    *error = "Cannot read the exclusion file " + name + ": " + Sys().ErrorText(code);
    return false;
  }
  // Either character ends a line, so "\r\n" gives one extra empty line, which is skipped as blank.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    ExcludePatterns.push_back(line);
  }
  return true;
}

void ReportSettingProblems(std::vector<std::string>* problems) {
  for (const std::string& message : *problems) {
    WriteLog(message, 1);
    if (ShowErrors) ConsoleWriteLine(ToOem(message));
  }
  problems->clear();
}

std::vector<std::string> ReadSettings() {
  std::vector<std::string> problems;
  // Only the placeholder is replaced: a file that names another version keeps it.
  if (ReadSetting("Version", "-") == "-") WriteSetting("Version", kVersionText);
  CheckAttr = ReadFlag("CheckAttr", false, &problems);
  LogLevel = ReadNumber("LogLevel", 10, &problems);
  CheckFree = ReadFlag("CheckFree", false, &problems);
  NewerFile = ReadNumber("NewerFile", 2, &problems);
  ExistFile = ReadNumber("ExistFile", 1, &problems);
  DotDirs = ReadFlag("DotDirs", false, &problems);
  CheckpointSeconds = ReadNumber("Checkpoint", 30, &problems);
  WorkerThreads = ThreadCount(ReadNumber("Threads", 0, &problems));
  KeepVersions = ReadFlag("Versions", false, &problems);
  // A negative value counts as 0: KeepVersions=-5 gives 0.
  KeepVersionsDays = std::max(0, ReadNumber("KeepVersions", 30, &problems));
  MaxChange = std::max(0, ReadNumber("MaxChange", 0, &problems));
  NoteUnknownKeys(&problems);
  return problems;
}

}  // namespace kelmot
