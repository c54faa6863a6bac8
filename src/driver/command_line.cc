/*
 * Turns the command line into option letters, names and run settings, and works out where the
 * settings file and the log belong. ReadOptionParameters checks parameters against kOptionTable
 * and gathers the accepted letters in one string; ApplyOptionLetters searches such a string and
 * sets the run's global options. File places come from the executable's path and the user's
 * environment, and IsPortableCopy decides between the two for the default settings file and the
 * log alike.
 */
#include "driver/command_line.h"

#include <cstdlib>

#include "platform/path_rules.h"
#include "platform/platform.h"
#include "platform/text_codec.h"
#include "run/run_state.h"

namespace kelmot {

std::string UpperAscii(std::string_view text) {
  std::string result(text);
  // Length and byte positions stay the same, so upper[1] in ReadOptionParameters is the letter at
  // parameter[1]; UTF-8 bytes pass untouched.
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

namespace {

const OptionSpec* FindOption(char letter) {
  for (const OptionSpec& option : kOptionTable) {
    if (option.letter == letter) return &option;
  }
  return nullptr;
}

// True when every ASCII letter of `text` (upper case) is a letter option.
bool OnlyOptionLetters(std::string_view text) {
  for (char c : text) {
    if (c < 'A' || c > 'Z') continue;
    const OptionSpec* option = FindOption(c);
    // A name-taking letter is refused, which is why "/i:" without a name ends as not understood.
    if (option == nullptr || option->takes_name) return false;
  }
  return true;
}

// "-" and one or more option letters, nothing else.
bool IsDashLetters(std::string_view upper) {
  if (upper.size() < 2 || upper[0] != '-') return false;
  for (char c : upper.substr(1)) {
    // The letter test is needed because OnlyOptionLetters passes over other bytes; without it
    // "--c" would be accepted.
    if (c < 'A' || c > 'Z' || !OnlyOptionLetters(std::string_view(&c, 1))) return false;
  }
  return true;
}

// The letter of a whole option word ("/LOG"), or '\0'.
char OptionWordLetter(std::string_view upper) {
  for (const OptionWord& word : kOptionWords) {
    if (upper.substr(1) == word.word) return word.letter;
  }
  return '\0';
}

}  // namespace

OptionParameters ReadOptionParameters(const std::vector<std::string>& parameters) {
  OptionParameters options;
  // A misspelt option must not let the run go ahead without it.
  auto not_understood = [&options](const std::string& parameter) {
    if (!options.has_unknown) options.unknown = parameter;
    options.has_unknown = true;
  };
  for (const std::string& parameter : parameters) {
    if (parameter.empty()) continue;
    const std::string upper = UpperAscii(parameter);
    if (IsDashLetters(upper)) {
      options.letters += upper;
      continue;
    }
    if (parameter[0] != '/') {
      not_understood(parameter);
      continue;
    }
    if (parameter.size() > 3 && parameter[2] == ':') {
      const OptionSpec* option = FindOption(upper[1]);
      if (option != nullptr && option->takes_name) {
        // The name is cut from the original parameter, not from the upper-cased copy, so its case
        // survives.
        std::string_view name = std::string_view(parameter).substr(3);
        options.names[option->letter] = std::string(name);
        continue;
      }
    }
    // Words go first: "/LOG" holds O and G, which are no option letters, and would otherwise be
    // refused.
    if (char letter = OptionWordLetter(upper); letter != '\0') {
      options.letters += std::string("/") + letter;
    } else if (OnlyOptionLetters(upper)) {
      options.letters += upper;
    } else {
      not_understood(parameter);
    }
  }
  return options;
}

InfoRequest FindInfoRequest(const std::vector<std::string>& args) {
  InfoRequest request = InfoRequest::kNone;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h" || args[i] == "/?") return InfoRequest::kHelp;
    // The loop goes on, since a later help request outranks this one.
    if (args[i] == "--version") request = InfoRequest::kVersion;
  }
  return request;
}

void ApplyOptionLetters(std::string_view letters) {
  auto has = [letters](char letter) { return letters.find(letter) != std::string_view::npos; };
  // L does not raise the level, it only lets the value already in LogLevel stand, so that must be
  // set beforehand.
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
  // Without a dot, find gives npos and the whole name is kept.
  return DirectoryPart(path) + name.substr(0, name.find('.')) + ".ini";
}

namespace {

// $<variable>/kelmot/ when the variable holds an absolute path (a relative one
// is to be ignored), else $HOME/<fallback>/kelmot/; empty when neither is set.
std::string UserDirectory(const char* variable, std::string_view fallback) {
  if (PathRule == PathStyle::kWindows) {
    // One folder for the settings and the log, in the roaming application
    // data; an installed copy in Program Files cannot write beside itself.
    std::string base = EnvironmentVariable("APPDATA");
    // "C:\x" passes, while "C:x" depends on the drive's current folder and is refused.
    const bool absolute =
        base.starts_with("\\\\") || (base.size() >= 3 && base[1] == ':' && IsSeparator(base[2]));
    if (!absolute) return std::string();
    AddSeparator(&base);
    return base + "KELMOT\\";
  }
  const char* value = std::getenv(variable);
  std::string base;
  // An empty value fails here too, as its first character is the terminator.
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
  // IsPortableCopy has already ruled out an empty folder, so this never becomes a bare relative
  // name.
  return UserConfigDirectory() + "kelmot.ini";
}

std::string DefaultLogFileName() {
  return (IsPortableCopy() ? ExecutableDirectory() : UserStateDirectory()) + "vordan.log";
}

}  // namespace kelmot
