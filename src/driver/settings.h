// The program's settings in the settings file IniFileName, section COMMON.
#ifndef KELMOT_DRIVER_SETTINGS_H_
#define KELMOT_DRIVER_SETTINGS_H_

#include <string>
#include <string_view>
#include <vector>

namespace kelmot {

inline constexpr std::string_view kSettingsSection = "COMMON";
inline constexpr std::string_view kVersionText = "Halvoria (VORDAN) Ver. 2.0c";

// Every key of [COMMON] that the program reads, in any letter case. A key of
// the section that is not here is reported by ReadSettings() as unknown; a new
// setting is one more name here.
inline constexpr std::string_view kKnownSettings[] = {
    "Version",   "CheckAttr",   "LogLevel", "CheckFree",    "NewerFile",
    "ExistFile", "log",         "DotDirs",  "Checkpoint",   "Threads",
    "Exclude",   "ExcludeFrom", "Versions", "KeepVersions", "MaxChange",
};

// Writes the version marker when the file has none ("-"), then reads
// CheckAttr, LogLevel, CheckFree, NewerFile, ExistFile, DotDirs, Checkpoint,
// Threads, Versions, KeepVersions and MaxChange,
// in this order, into the run state. Throws ExitRun when the marker cannot be
// written.
// A number value that is there but cannot be read gives the key's default;
// the returned list holds one message for each such value, for
// ReportSettingProblems() once the log is set up; so does each key of the
// section that is not in kKnownSettings ("Unknown setting '<key>' in <file>
// line <n>; it is ignored").
std::vector<std::string> ReadSettings();

// Reports each message of `problems` ("'<text>' is not a valid integer value
// in <file> line <n>") in the log (level 1) and, unless errors are hidden, on
// the console, and empties the list.
void ReportSettingProblems(std::vector<std::string>* problems);

// Reads the exclusion patterns into ExcludePatterns: those of Exclude
// (separated by ';'), then those of the file ExcludeFrom names (one a line;
// blank lines and lines whose first non-blank character is '#' are not
// patterns; a relative name is taken from the settings file's folder).
// Returns false, with *error set to one line naming the file and the
// system's text, when that file cannot be read: the run must not go on
// without patterns the user relies on.
bool ReadExclusions(std::string* error);

// Reads a text value of the section (default when absent).
std::string ReadSetting(std::string_view key, std::string_view default_value);

// Writes a text value of the section; a failure ends the run: throws
// ExitRun{1, "Unable to write to " + IniFileName}.
void WriteSetting(std::string_view key, std::string_view value);

}  // namespace kelmot

#endif  // KELMOT_DRIVER_SETTINGS_H_
