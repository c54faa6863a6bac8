#include "driver/command_line.h"

#include <cstdlib>

#include "platform/path_rules.h"
#include "platform/platform.h"
#include "run/run_state.h"

namespace kelmot {

std::string UpperAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

namespace {

// "-" and one or more of the option letters, nothing else.
bool IsDashLetters(std::string_view parameter) {
  if (parameter.size() < 2 || parameter[0] != '-') return false;
  for (char c : UpperAscii(parameter.substr(1))) {
    if (std::string_view("CVLDEN").find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

OptionParameters ReadOptionParameters(const std::vector<std::string>& parameters) {
  OptionParameters options;
  for (const std::string& parameter : parameters) {
    if (parameter.empty()) continue;
    if (IsDashLetters(parameter)) {
      options.letters += UpperAscii(parameter);
      continue;
    }
    if (parameter[0] != '/') {
      // A misspelt option must not let the run go ahead without it.
      if (!options.has_unknown) options.unknown = parameter;
      options.has_unknown = true;
      continue;
    }
    std::string prefix = UpperAscii(std::string_view(parameter).substr(0, 3));
    if (parameter.size() > 3 && prefix == "/I:") {
      options.ini_name = SettingsParameterName(std::string_view(parameter).substr(3));
    } else if (parameter.size() > 3 && prefix == "/F:") {
      options.list_name = parameter.substr(3);
    } else {
      options.letters += UpperAscii(parameter);
    }
  }
  return options;
}

InfoRequest FindInfoRequest(const std::vector<std::string>& args) {
  InfoRequest request = InfoRequest::kNone;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") return InfoRequest::kHelp;
    if (args[i] == "--version") request = InfoRequest::kVersion;
  }
  return request;
}

void ApplyOptionLetters(std::string_view letters) {
  auto has = [letters](char letter) { return letters.find(letter) != std::string_view::npos; };
  if (!has('L')) LogLevel = 0;
  CompareOnly = has('C');
  ShowProgress = !has('V');
  ShowDiff = has('D');
  ShowErrors = !has('E');
  CopyAccess = has('N') && PlatformId() == 2;
}

std::string ExecutableDirectory() {
  return DirectoryPart(Sys().ExecutablePath());
}

std::string PortableIniFileName() {
  std::string path = Sys().ExecutablePath();
  std::string name = NamePart(path);
  return DirectoryPart(path) + name.substr(0, name.find('.')) + ".ini";
}

namespace {

// $<variable>/kelmot/ when the variable holds an absolute path (a relative one
// is to be ignored), else $HOME/<fallback>/kelmot/; empty when neither is set.
std::string UserDirectory(const char* variable, std::string_view fallback) {
  // Windows keeps the settings and the log beside the program.
  if (PathRule == PathStyle::kWindows) return std::string();
  const char* value = std::getenv(variable);
  std::string base;
  if (value != nullptr && value[0] == '/') {
    base = value;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return std::string();
    base = home;
    if (base.back() != '/') base += '/';
    base += fallback;
  }
  if (base.back() != '/') base += '/';
  return base + "kelmot/";
}

}  // namespace

std::string UserConfigDirectory() {
  return UserDirectory("XDG_CONFIG_HOME", ".config");
}

std::string UserStateDirectory() {
  return UserDirectory("XDG_STATE_HOME", ".local/state");
}

bool IsPortableCopy() {
  return Sys().FileExists(PortableIniFileName()) || UserConfigDirectory().empty();
}

std::string ChooseIniFileName(const std::string& ini_name) {
  if (!ini_name.empty() && Sys().FileExists(ini_name)) return ini_name;
  if (IsPortableCopy()) return PortableIniFileName();
  return UserConfigDirectory() + "kelmot.ini";
}

std::string DefaultLogFileName() {
  return (IsPortableCopy() ? ExecutableDirectory() : UserStateDirectory()) + "vordan.log";
}

}  // namespace kelmot
