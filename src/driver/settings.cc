#include "driver/settings.h"

#include "driver/fatal_error.h"
#include "driver/ini_file.h"
#include "driver/run_state.h"
#include "platform/platform.h"

namespace kelmot {

std::string ReadSetting(std::string_view key, std::string_view default_value) {
  return ReadIniString(IniFileName, kSettingsSection, key, default_value);
}

void WriteSetting(std::string_view key, std::string_view value) {
  // The per-user settings folder is made by the first write into it.
  size_t slash = IniFileName.rfind('/');
  if (slash != std::string::npos) Sys().EnsureDirectoryPath(IniFileName.substr(0, slash + 1));
  if (!WriteIniString(IniFileName, kSettingsSection, key, value)) {
    throw ExitRun{1, "Unable to write to " + IniFileName};
  }
}

void ReadSettings() {
  // Only the placeholder is replaced: a file that names another version keeps it.
  if (ReadSetting("Version", "-") == "-") WriteSetting("Version", kVersionText);
  CheckAttr = ReadIniBool(IniFileName, kSettingsSection, "CheckAttr", false);
  LogLevel = ReadIniInteger(IniFileName, kSettingsSection, "LogLevel", 10);
  CheckFree = ReadIniBool(IniFileName, kSettingsSection, "CheckFree", false);
  NewerFile = ReadIniInteger(IniFileName, kSettingsSection, "NewerFile", 2);
  ExistFile = ReadIniInteger(IniFileName, kSettingsSection, "ExistFile", 1);
  DotDirs = ReadIniBool(IniFileName, kSettingsSection, "DotDirs", false);
  CheckpointSeconds = ReadIniInteger(IniFileName, kSettingsSection, "Checkpoint", 30);
}

}  // namespace kelmot
