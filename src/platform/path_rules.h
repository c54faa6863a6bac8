// How paths are spelt on the platform the program is built for: the separator,
// the directory part of a path, roots and which keys are safe.
//
// Both rule sets are plain functions of their arguments (no operating-system
// header), compiled into every build, so each can be tested anywhere. Which
// set is the program's is defined by the platform backend that CMake builds in
// (PathRule); a test may switch it for its own duration (tests/support/
// path_rule_scope.h). Every function takes the set as its last argument,
// the program's by default.
//
//  POSIX:   '/' separates; '\' and ':' are ordinary characters of a name.
//  Windows: '\' separates (a '/' in a path is a separator to the system too);
//           "C:" names a drive, so the directory part of a path ends at its
//           last '\' or ':'.
#ifndef KELMOT_PLATFORM_PATH_RULES_H_
#define KELMOT_PLATFORM_PATH_RULES_H_

#include <string>
#include <string_view>

namespace kelmot {

enum class PathStyle : unsigned char {
  kPosix,
  kWindows,
};

// The rule set in force. Its value is defined by the platform backend; it must
// not change while the program holds paths or keys.
extern PathStyle PathRule;

// The separator the program writes: between the folders of a key, at the end of
// a root, in log and list lines.
char Separator(PathStyle style = PathRule);

// True for a character that separates folders ('/'; on Windows '\' and '/').
bool IsSeparator(char c, PathStyle style = PathRule);

// The directory part of a path: everything up to and including its last
// separator (on Windows also its last ':', so "C:a.txt" has "C:"); empty when
// there is none.
std::string DirectoryPart(std::string_view path, PathStyle style = PathRule);
// The name part: everything after the directory part.
std::string NamePart(std::string_view path, PathStyle style = PathRule);

// True when the path ends with a separator (a root as the loader leaves it).
bool EndsWithSeparator(std::string_view path, PathStyle style = PathRule);
// Appends the separator unless the path already ends with one. An empty path
// stays empty.
void AddSeparator(std::string* path, PathStyle style = PathRule);
// The root a bare file name (no directory part) lives in: the current
// directory, "./" or ".\".
std::string CurrentDirectoryRoot(PathStyle style = PathRule);

// Joins a key's folder and a name below it: "a/b" + "c" gives "a/b/c"; an empty
// folder gives the name itself.
std::string JoinKey(std::string_view folder, std::string_view name, PathStyle style = PathRule);
// The folder part of a key without its final separator ("a/b" of "a/b/c.txt");
// empty for a key at the root.
std::string_view KeyFolder(std::string_view key, PathStyle style = PathRule);

// True for a path that the other rule set's system spells and this one cannot
// reach: under POSIX one that begins with a drive letter ("C:", "C:\", "C:/")
// or with "\\" (a Windows share); under Windows one that begins with a single
// '/' (a POSIX absolute path; "//server/share" is a share). A set file made on
// one system names roots of that system only.
bool IsOtherSystemPath(std::string_view path, PathStyle style = PathRule);

// True for a relative path that stays inside the root it is relative to and
// names one file there. Both rule sets refuse an empty key, a NUL, an absolute
// path, and an empty, "." or ".." component. Windows also refuses: '/' as well
// as '\' as a separator (each separates, so each is checked), a ':' anywhere
// (drive letters, streams), a leading "\\", the characters < > " | ? * and
// controls, a component ending in '.' or ' ' (the system would drop them, so
// "..." or ".. " could stand for ".."), and the reserved device names (CON,
// PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9, LPT0-9, with or without an
// extension, in any letter case). Keys made by a scan always are safe; a set
// file may hold anything, so the loader, the copier and the deletion run check.
bool IsSafeKey(std::string_view key, PathStyle style = PathRule);

}  // namespace kelmot

#endif  // KELMOT_PLATFORM_PATH_RULES_H_
