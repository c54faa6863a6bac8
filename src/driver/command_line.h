// The command line: option parameters, option letters and the settings-file
// name.
#ifndef KELMOT_DRIVER_COMMAND_LINE_H_
#define KELMOT_DRIVER_COMMAND_LINE_H_

#include <string>
#include <string_view>
#include <vector>

namespace kelmot {

// What the option parameters (parameter 3 onward) say.
struct OptionParameters {
  std::string letters;    // every other "/" parameter, upper-cased, run together
  std::string ini_name;   // from the last "/I:<name>"
  std::string list_name;  // from the last "/F:<name>"
  std::string unknown;    // the first parameter not understood, when any
  bool has_unknown = false;
};

// Reads the option parameters in order. "/I:<name>" and "/F:<name>" (longer
// than three characters, prefix in either case) take the rest of the parameter
// as the name, "/" included, and add no letters; every other "/" parameter adds
// itself to the letters. "-" followed only by option letters (C V L D E N in
// either case, as "-c" or "-cv") adds them as "/" would. An empty parameter
// asks for nothing; any other parameter is not understood.
OptionParameters ReadOptionParameters(const std::vector<std::string>& parameters);

// What a parameter anywhere on the command line asks for instead of a run.
enum class InfoRequest { kNone, kHelp, kVersion };

// "--help" or "-h" anywhere asks for the usage text, else "--version" for the
// version line (parameter 0, the program, is not looked at).
InfoRequest FindInfoRequest(const std::vector<std::string>& args);

// Sets the run options from the letters found anywhere in `letters`: L keeps
// LogLevel (else 0), C CompareOnly, V no ShowProgress, D ShowDiff, E no
// ShowErrors, N CopyAccess when PlatformId() is 2.
void ApplyOptionLetters(std::string_view letters);

// The directory of the running executable, with its final separator.
std::string ExecutableDirectory();

// The settings file of a portable copy: the executable's directory + its name
// up to the first "." + ".ini" (kelmot.ini beside kelmot).
std::string PortableIniFileName();

// The per-user folders, with a trailing '/': $XDG_CONFIG_HOME/kelmot/ (else
// ~/.config/kelmot/) and $XDG_STATE_HOME/kelmot/ (else ~/.local/state/kelmot/).
// A variable that does not hold an absolute path is ignored; empty when HOME
// is not set either.
std::string UserConfigDirectory();
std::string UserStateDirectory();

// True when the program runs as a portable copy: its settings file exists
// beside the executable, or there is no home folder to keep per-user files in.
bool IsPortableCopy();

// The settings file: `ini_name` when it names an existing file; else the
// portable copy's file beside the executable; else the per-user
// UserConfigDirectory() + "kelmot.ini". Creates nothing.
std::string ChooseIniFileName(const std::string& ini_name);

// The default run log: vordan.log beside the executable for a portable copy,
// else in UserStateDirectory().
std::string DefaultLogFileName();

// ASCII letters upper-cased, every other byte as it is.
std::string UpperAscii(std::string_view text);

}  // namespace kelmot

#endif  // KELMOT_DRIVER_COMMAND_LINE_H_
