// Text that crosses from the system into memory and back in the system's own
// encodings. Every text the program holds is UTF-8; each platform backend
// defines these conversions (POSIX keeps the bytes as they are).
#ifndef KELMOT_PLATFORM_TEXT_CODEC_H_
#define KELMOT_PLATFORM_TEXT_CODEC_H_

#include <string>
#include <string_view>
#include <vector>

namespace kelmot {

// The program's parameters, as UTF-8. Windows reads them from the wide
// command line (the narrow `argv` has already lost every character outside
// the ANSI code page); POSIX takes `argv` as it is.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// The value of an environment variable as UTF-8 (Windows reads the wide
// environment); empty when it is not set.
std::string EnvironmentVariable(const char* name);

// Set files. A set file is written in the system's ANSI code page when that
// holds every character of it, as older set files are; one that must hold a
// name the code page cannot represent is written as UTF-8 after a byte-order
// mark (EF BB BF), and a file that starts with the mark is read as UTF-8.
// POSIX set files are UTF-8 without a mark, as the names are.

// True when `utf8` can be written in the set file's code page exactly.
bool SetFileCodePageHolds(std::string_view utf8);
// True when SetFileCodePageHolds accepts every text (the set file's bytes are
// the names' own), so that a save need not ask for each name.
bool SetFileCodePageHoldsAll();
// Appends `utf8`, which SetFileCodePageHolds accepts, in that code page.
void AppendInSetFileCodePage(std::string_view utf8, std::string* out);
// A line read from a set file without the mark: when its bytes differ from
// its UTF-8 form, stores that form in *out and returns true; returns false
// when the line is the same in UTF-8 (ASCII, or POSIX).
bool SetFileLineToUtf8(std::string_view line, std::string* out);

// List files (the L command's): written in the console's code page (the OEM
// one unless the user changed it), which a batch file reading the list uses,
// when that holds every name; else as UTF-8 after the mark. POSIX list files
// are the names' bytes.
bool ListFileCodePageHolds(std::string_view utf8);
// Appends `utf8`, which ListFileCodePageHolds accepts, in that code page.
void AppendInListFileCodePage(std::string_view utf8, std::string* out);

// What a new log file begins with: the UTF-8 mark on Windows, where editors
// would take a file without it for the ANSI code page; nothing on POSIX.
std::string_view NewLogFileStart();

}  // namespace kelmot

#endif  // KELMOT_PLATFORM_TEXT_CODEC_H_
