/*
 * Splits, joins and checks paths and keys purely as text, without asking the file system. The
 * rules follow the PathStyle passed in, so a path of either system can be judged on the other.
 * DirectoryPart() and NamePart() cut at the same point, KeyFolder() takes back what JoinKey() put
 * in front of a name, and IsSafeKey() examines a key part by part, with further checks for
 * Windows.
 */
#include "platform/path_rules.h"

#include <array>

namespace kelmot {

namespace {

bool IsWindows(PathStyle style) {
  return style == PathStyle::kWindows;
}

// The position just after the directory part of `path`, 0 when it has none.
size_t DirectoryEnd(std::string_view path, PathStyle style) {
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    // The separator stays with the directory: "src/a.c" is cut at 4. Under Windows rules a drive
    // colon also ends it, so "C:a.txt" splits into "C:" and "a.txt".
    if (IsSeparator(c, style) || (IsWindows(style) && c == ':')) return i;
  }
  return 0;
}

char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// `upper` must already be in upper case, as only `text` is folded.
bool EqualsUpper(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (UpperAscii(text[i]) != upper[i]) return false;
  }
  return true;
}

// A name the system takes for a device whatever folder it stands in: the part
// before the first '.', without trailing blanks, is a reserved name. COM and
// LPT take a digit, or a superscript one, two or three.
bool IsDeviceName(std::string_view part) {
  // "con .txt" is cut to "con " and then to "con", which matches CON.
  std::string_view base = part.substr(0, part.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN",    "AUX",
                                                             "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view name : kPlain) {
    if (EqualsUpper(base, name)) return true;
  }
  if (base.size() < 4) return false;
  std::string_view stem = base.substr(0, 3);
  if (!EqualsUpper(stem, "COM") && !EqualsUpper(stem, "LPT")) return false;
  std::string_view number = base.substr(3);
  // "COM1.log" leaves "1" and is a device; "COM10" leaves "10" and is an ordinary name.
  if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
  // U+00B9, U+00B2, U+00B3 in UTF-8.
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

bool IsWindowsForbidden(unsigned char c) {
  // The parameter is unsigned because a UTF-8 byte of 0x80 or more would be negative as a signed
  // char and count as a control character. Slashes are not listed below, since IsSafeKey() has
  // already split the key at them.
  if (c < 0x20) return true;
  switch (c) {
    case ':':
    case '<':
    case '>':
    case '"':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      return false;
  }
}

bool IsSafeWindowsPart(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return false;
  for (char c : part) {
    if (IsWindowsForbidden(static_cast<unsigned char>(c))) return false;
  }
  // Windows drops trailing dots and blanks from a name, so "a." would end up as the file "a".
  if (part.back() == '.' || part.back() == ' ') return false;
  return !IsDeviceName(part);
}

}  // namespace

char Separator(PathStyle style) {
  return IsWindows(style) ? '\\' : '/';
}

bool IsSeparator(char c, PathStyle style) {
  return c == '/' || (IsWindows(style) && c == '\\');
}

std::string DirectoryPart(std::string_view path, PathStyle style) {
  return std::string(path.substr(0, DirectoryEnd(path, style)));
}

std::string NamePart(std::string_view path, PathStyle style) {
  return std::string(path.substr(DirectoryEnd(path, style)));
}

bool EndsWithSeparator(std::string_view path, PathStyle style) {
  return !path.empty() && IsSeparator(path.back(), style);
}

void AddSeparator(std::string* path, PathStyle style) {
  // An empty path stays empty; a separator alone would turn it into the root.
  if (!path->empty() && !EndsWithSeparator(*path, style)) path->push_back(Separator(style));
}

std::string CurrentDirectoryRoot(PathStyle style) {
  return std::string(".") + Separator(style);
}

std::string JoinKey(std::string_view folder, std::string_view name, PathStyle style) {
  std::string key;
  key.reserve(folder.size() + 1 + name.size());
  key.append(folder);
  // A name in the top folder gets no leading separator, which IsSafeKey() would refuse.
  if (!folder.empty()) key.push_back(Separator(style));
  key.append(name);
  return key;
}

// Returns the part before the last separator, without it: "a/b/c" gives "a/b", and a bare name
// gives an empty view. The result points into the key's own characters, so it must not outlive
// them.
std::string_view KeyFolder(std::string_view key, PathStyle style) {
  for (size_t i = key.size(); i > 0; --i) {
    if (IsSeparator(key[i - 1], style)) return key.substr(0, i - 1);
  }
  return {};
}

bool IsOtherSystemPath(std::string_view path, PathStyle style) {
  // Under Windows rules "/home" belongs to the other system, but "//server/share" does not, as
  // Windows accepts it as a network path.
  if (IsWindows(style))
    return path.size() >= 1 && path[0] == '/' && (path.size() == 1 || path[1] != '/');
  if (path.starts_with("\\\\")) return true;
  const bool drive = path.size() >= 2 &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                     path[1] == ':';
  // A drive counts only when it stands alone or a slash follows: "C:" and "C:\x" match, while
  // "C:x" may be a plain POSIX file name.
  return drive && (path.size() == 2 || path[2] == '\\' || path[2] == '/');
}

bool IsSafeKey(std::string_view key, PathStyle style) {
  if (key.empty() || IsSeparator(key.front(), style)) return false;
  // Each set file line's key comes here: the separators and a NUL are looked
  // for with memchr rather than byte by byte.
  if (key.find('\0') != std::string_view::npos) return false;
  // Under POSIX rules a backslash is an ordinary character of a name and does not split the key.
  const std::string_view separators = IsWindows(style) ? "/\\" : "/";
  size_t start = 0;
  while (true) {
    size_t end =
        separators.size() == 1 ? key.find('/', start) : key.find_first_of(separators, start);
    if (end == std::string_view::npos) end = key.size();
    std::string_view part = key.substr(start, end - start);
    // Refusing ".." keeps a key from climbing out of its folder. Empty parts cover doubled and
    // trailing separators: for "a/" the second round starts at 2, the key's size, and finds an
    // empty part.
    if (part.empty() || part == "." || part == "..") return false;
    if (IsWindows(style) && !IsSafeWindowsPart(part)) return false;
    if (end == key.size()) return true;
    start = end + 1;
  }
}

}  // namespace kelmot
