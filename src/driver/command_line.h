// The command line: option parameters, option letters and the settings-file
// name.
#ifndef KELMOT_DRIVER_COMMAND_LINE_H_
#define KELMOT_DRIVER_COMMAND_LINE_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kelmot {

// One option of the command line. Every option the program knows is in
// kOptionTable: a new option is one more line there (its effect is then read
// from the letters, or from OptionParameters::Name, by whoever needs it).
struct OptionSpec {
  char letter;             // upper case
  bool takes_name;         // "/<letter>:<name>" rather than a letter
  std::string_view usage;  // its line of the usage text, as printed
  bool nt_only = false;    // shown only where access rights can be copied
};

inline constexpr OptionSpec kOptionTable[] = {
    {'C', false, "          /c  - only compare, do not copy and update .kvt"},
    {'V', false, "          /v  - do not show progress"},
    {'L', false, "          /l  - write log"},
    {'D', false, "          /d  - show differences"},
    {'E', false, "          /e  - do not show errors"},
    {'I', true, "          /i  - define .ini file, instead it use <its filename>.ini"},
    {'F', true, "          /f  - define list file, instead it write to list1.lst"},
    {'N', false, "          /n  - copy access rights (NT, NTFS only)", true},
    {'T', true, "          /t  - R: restore into this folder, /t:<folder>"},
    {'S', false, "          /s  - R: restore into the sources themselves"},
    {'P', true, "          /p  - R: only what lies at or below a source path, /p:<path>"},
    {'A', true, "          /a  - R: as the backup held it then, /a:YYYY-MM-DD[_HHMMSS]"},
    {'R', false, "          /r  - V: also read every file and compare it with its source"},
};

// Words that stand for a letter of the table as a whole parameter ("/LOG").
struct OptionWord {
  std::string_view word;  // upper case, without the "/"
  char letter;
};
inline constexpr OptionWord kOptionWords[] = {{"LOG", 'L'}};

// What the option parameters (parameter 3 onward) say.
struct OptionParameters {
  std::string letters;                // every letter parameter, upper-cased, run together
  std::map<char, std::string> names;  // by letter, from the last "/<letter>:<name>"
  std::string unknown;                // the first parameter not understood, when any
  bool has_unknown = false;

  // The name given with a name-taking option, or "".
  std::string Name(char letter) const {
    auto it = names.find(letter);
    return it == names.end() ? std::string() : it->second;
  }
};

// Reads the option parameters in order. "/<letter>:<name>" of a name-taking
// option (longer than three characters, prefix in either case) takes the rest
// of the parameter as the name, "/" included (on Windows too, where "/"
// separates folders: "/i:C:/x.ini"), and adds no letters. Every other "/" parameter adds itself to the
// letters when each ASCII letter in it is an option letter of the table, or
// the whole parameter is an option word ("/LOG" adds "/L"); a "/" parameter
// with any other letter ("/x", "/test", "/i:" without a name) is not
// understood. "-" followed only by option letters ("-c", "-cv") adds them as
// "/" would. An empty parameter asks for nothing; any other parameter is not
// understood.
OptionParameters ReadOptionParameters(const std::vector<std::string>& parameters);

// What a parameter anywhere on the command line asks for instead of a run.
enum class InfoRequest { kNone, kHelp, kVersion };

// "/?", "--help" or "-h" anywhere asks for the usage text, else "--version"
// for the version line (parameter 0, the program, is not looked at).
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

// The per-user folders, with a trailing separator. POSIX: $XDG_CONFIG_HOME/kelmot/
// (else ~/.config/kelmot/) and $XDG_STATE_HOME/kelmot/ (else
// ~/.local/state/kelmot/); a variable that does not hold an absolute path is
// ignored; empty when HOME is not set either. Windows: %APPDATA%\KELMOT\ for
// both; empty when APPDATA does not hold an absolute path.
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
