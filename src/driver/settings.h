// The program's settings in the settings file IniFileName, section COMMON.
#ifndef KELMOT_DRIVER_SETTINGS_H_
#define KELMOT_DRIVER_SETTINGS_H_

#include <string>
#include <string_view>

namespace kelmot {

inline constexpr std::string_view kSettingsSection = "COMMON";
inline constexpr std::string_view kVersionText = "Halvoria (VORDAN) Ver. 2.0c";

// Writes the version marker when the file has none ("-"), then reads
// CheckAttr, LogLevel, CheckFree, NewerFile, ExistFile, DotDirs and Checkpoint,
// in this order, into the run state. Throws ExitRun when the marker cannot be
// written.
// A number value that is there but cannot be read gives the key's default and
// is kept for ReportSettingProblems().
void ReadSettings();

// Reports each value of the last ReadSettings() that was no number, naming the
// settings file and the line: "'<text>' is not a valid integer value in <file>
// line <n>", in the log (level 1) and, unless errors are hidden, on the console.
// Called once the log is set up.
void ReportSettingProblems();

// Reads a text value of the section (default when absent).
std::string ReadSetting(std::string_view key, std::string_view default_value);

// Writes a text value of the section; a failure ends the run: throws
// ExitRun{1, "Unable to write to " + IniFileName}.
void WriteSetting(std::string_view key, std::string_view value);

}  // namespace kelmot

#endif  // KELMOT_DRIVER_SETTINGS_H_
