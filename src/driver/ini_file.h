// Access to an INI file (`[section]` headers and `key=value` lines), with the
// effects of the Windows profile functions: section and key names match without
// regard to ASCII letter case, values are trimmed of blanks and lose one pair of
// matching quotes, and the first occurrence of a section or key counts. Nothing
// is cached: every read and write goes to the file.
#ifndef KELMOT_DRIVER_INI_FILE_H_
#define KELMOT_DRIVER_INI_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelmot {

// The value of `key` in `section` of `file` (at most 1023 characters), or
// `default_value` when the file, the section or the key is absent or the file
// cannot be read.
std::string ReadIniString(const std::string& file, std::string_view section, std::string_view key,
                          std::string_view default_value);

// As ReadIniString; *line_number is the 1-based line of the key, or 0 when
// the default was given.
std::string ReadIniStringAt(const std::string& file, std::string_view section, std::string_view key,
                            std::string_view default_value, int* line_number);

// One key line of a section: the key as written and its 1-based line.
struct IniKey {
  std::string key;
  int line = 0;
};

// Every key line of the first `section` of `file`, in file order (a key
// written twice is listed twice); lines without "=", and comment lines that
// begin with ";" or "#", are none. Empty when the file or section is absent.
std::vector<IniKey> ReadIniKeys(const std::string& file, std::string_view section);

// A value read by ReadIniString converted by ParseIniInteger, or
// `default_value` when it is absent or not a number.
int32_t ReadIniInteger(const std::string& file, std::string_view section, std::string_view key,
                       int32_t default_value);

// Read as an integer with the default 1 for true, 0 for false; any non-zero
// number is true.
bool ReadIniBool(const std::string& file, std::string_view section, std::string_view key,
                 bool default_value);

// Sets `key` in `section` to `value`: an existing line of the key is replaced
// in place, else the key is added at the end of its section, else the section
// is added at the end of the file (which is created when missing). Every other
// line is kept as it was. The file is replaced atomically. False when the file
// cannot be written (or exists but cannot be read, or is read-only); the file is
// then left unchanged.
bool WriteIniString(const std::string& file, std::string_view section, std::string_view key,
                    std::string_view value);

// The integer reading rule of the settings file: "0x"/"0X" (with at least one
// character after it) or "$" followed by hexadecimal digits, fitting in 32 bits
// and taken as a signed pattern; otherwise leading blanks, an optional sign and
// decimal digits to the end, within -2147483647..2147483647. False for
// anything else (the empty text included).
bool ParseIniInteger(std::string_view text, int32_t* value);

}  // namespace kelmot

#endif  // KELMOT_DRIVER_INI_FILE_H_
