#include "driver/ini_file.h"

#include <memory>
#include <vector>

#include "backupset/set_file_encoding.h"
#include "platform/platform.h"

namespace kelmot {

namespace {

constexpr size_t kMaxValue = 1023;

// One line of the file with its own line end ("\r\n", "\n", "\r" or none for a
// last line without one), so that rewriting keeps it byte for byte.
struct Line {
  std::string text;
  std::string end;
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

// The section name of a header line "[name]", or false for any other line.
bool SectionOf(std::string_view line, std::string_view* name) {
  line = Trim(line);
  if (line.size() < 2 || line.front() != '[') return false;
  size_t close = line.find(']');
  if (close == std::string_view::npos) return false;
  *name = Trim(line.substr(1, close - 1));
  return true;
}

// The key and value of a "key=value" line, or false for a line without "=".
bool EntryOf(std::string_view line, std::string_view* key, std::string_view* value) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  *key = Trim(line.substr(0, eq));
  *value = Trim(line.substr(eq + 1));
  return true;
}

// The file's bytes; a missing file reads as empty.
bool ReadBytes(const std::string& file, std::string* content) {
  content->clear();
  int error = 0;
  std::unique_ptr<SequentialFile> in = Sys().OpenRead(file, &error);
  if (!in) return Sys().IsError(error, ErrorKind::kNotFound);
  char buffer[8192];
  for (;;) {
    long n = in->Read(buffer, sizeof buffer, &error);
    if (n < 0) return false;
    if (n == 0) return true;
    content->append(buffer, static_cast<size_t>(n));
  }
}

// Reads the whole file as UTF-8 (see DecodeTextFile: ANSI or UTF-8, with or
// without the mark, as an editor saved it). A missing file reads as empty;
// false when the file exists but cannot be read.
bool ReadWholeFile(const std::string& file, std::string* content,
                   SetFileEncoding* encoding = nullptr) {
  SetFileEncoding ignored;
  if (encoding == nullptr) encoding = &ignored;
  *encoding = SetFileEncoding::kCodePage;
  std::string bytes;
  if (!ReadBytes(file, &bytes)) return false;
  *content = DecodeTextFile(bytes, encoding);
  return true;
}

std::vector<Line> SplitLines(const std::string& content) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t end = content.find_first_of("\r\n", pos);
    if (end == std::string::npos) {
      lines.push_back({content.substr(pos), ""});
      break;
    }
    size_t next = end + 1;
    if (content[end] == '\r' && next < content.size() && content[next] == '\n') ++next;
    lines.push_back({content.substr(pos, end - pos), content.substr(end, next - end)});
    pos = next;
  }
  return lines;
}

// Index range [begin, end) of the lines inside the first section named
// `section` (header excluded); false when there is none.
bool FindSection(const std::vector<Line>& lines, std::string_view section, size_t* begin,
                 size_t* end) {
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view name;
    if (!SectionOf(lines[i].text, &name) || !SameName(name, section)) continue;
    size_t j = i + 1;
    while (j < lines.size() && !SectionOf(lines[j].text, &name)) ++j;
    *begin = i + 1;
    *end = j;
    return true;
  }
  return false;
}

// Index of the first line of `key` within [begin, end), or `end`.
size_t FindKey(const std::vector<Line>& lines, size_t begin, size_t end, std::string_view key) {
  for (size_t i = begin; i < end; ++i) {
    std::string_view k, v;
    if (EntryOf(lines[i].text, &k, &v) && SameName(k, key)) return i;
  }
  return end;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHex(std::string_view digits, int32_t* value) {
  if (digits.empty()) return false;
  uint64_t result = 0;
  for (char c : digits) {
    int d = HexDigit(c);
    if (d < 0) return false;
    result = result * 16 + static_cast<uint64_t>(d);
    if (result > 0xFFFFFFFFull) return false;
  }
  *value = static_cast<int32_t>(static_cast<uint32_t>(result));
  return true;
}

}  // namespace

bool ParseIniInteger(std::string_view text, int32_t* value) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    return ParseHex(text.substr(2), value);
  }
  if (!text.empty() && text[0] == '$') return ParseHex(text.substr(1), value);
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  int64_t result = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    result = result * 10 + (text[i] - '0');
    if (result > 2147483647) return false;
  }
  *value = static_cast<int32_t>(negative ? -result : result);
  return true;
}

std::string ReadIniString(const std::string& file, std::string_view section, std::string_view key,
                          std::string_view default_value) {
  int line_number = 0;
  return ReadIniStringAt(file, section, key, default_value, &line_number);
}

std::string ReadIniStringAt(const std::string& file, std::string_view section, std::string_view key,
                            std::string_view default_value, int* line_number) {
  *line_number = 0;
  std::string content;
  if (!ReadWholeFile(file, &content)) return std::string(default_value);
  std::vector<Line> lines = SplitLines(content);
  size_t begin, end;
  if (!FindSection(lines, section, &begin, &end)) return std::string(default_value);
  size_t at = FindKey(lines, begin, end, key);
  if (at == end) return std::string(default_value);
  *line_number = static_cast<int>(at) + 1;
  std::string_view k, value;
  EntryOf(lines[at].text, &k, &value);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value.substr(0, kMaxValue));
}

std::vector<IniKey> ReadIniKeys(const std::string& file, std::string_view section) {
  std::vector<IniKey> keys;
  std::string content;
  if (!ReadWholeFile(file, &content)) return keys;
  std::vector<Line> lines = SplitLines(content);
  size_t begin, end;
  if (!FindSection(lines, section, &begin, &end)) return keys;
  for (size_t i = begin; i < end; ++i) {
    std::string_view key, value;
    if (!EntryOf(lines[i].text, &key, &value)) continue;
    // Comment lines may hold a "=" too.
    if (key.empty() || key.front() == ';' || key.front() == '#') continue;
    keys.push_back({std::string(key), static_cast<int>(i) + 1});
  }
  return keys;
}

int32_t ReadIniInteger(const std::string& file, std::string_view section, std::string_view key,
                       int32_t default_value) {
  int32_t value;
  if (!ParseIniInteger(ReadIniString(file, section, key, ""), &value)) return default_value;
  return value;
}

bool ReadIniBool(const std::string& file, std::string_view section, std::string_view key,
                 bool default_value) {
  return ReadIniInteger(file, section, key, default_value ? 1 : 0) != 0;
}

bool WriteIniString(const std::string& file, std::string_view section, std::string_view key,
                    std::string_view value) {
  // A read-only settings file stays as it is, as the Windows profile functions
  // leave it; replacing it by rename would otherwise succeed.
  FileData data;
  if (Sys().FileExists(file) && Sys().GetFileData(file, &data) == 0 &&
      (data.attr & kAttrReadOnly)) {
    return false;
  }
  std::string content;
  SetFileEncoding encoding;
  // Never replace what could not be read.
  if (!ReadWholeFile(file, &content, &encoding)) return false;
  std::vector<Line> lines = SplitLines(content);
  const std::string entry = std::string(key) + "=" + std::string(value);
  size_t begin, end;
  if (FindSection(lines, section, &begin, &end)) {
    size_t at = FindKey(lines, begin, end, key);
    if (at != end) {
      lines[at].text = entry;
    } else {
      // After the section's last non-empty line, so blank lines before the
      // next section stay between the sections.
      size_t insert = end;
      while (insert > begin && Trim(lines[insert - 1].text).empty()) --insert;
      if (insert > 0 && lines[insert - 1].end.empty()) lines[insert - 1].end = "\r\n";
      lines.insert(lines.begin() + static_cast<long>(insert), Line{entry, "\r\n"});
    }
  } else {
    if (!lines.empty() && lines.back().end.empty()) lines.back().end = "\r\n";
    lines.push_back({"[" + std::string(section) + "]", "\r\n"});
    lines.push_back({entry, "\r\n"});
  }
  std::string out;
  for (const Line& line : lines) out += line.text + line.end;

  int error = 0;
  std::unique_ptr<WritableFile> target = Sys().NewAtomicFile(file, &error);
  if (!target) return false;
  // Written back as it was read, so that a file typed in Notepad stays
  // readable there.
  if (target->Append(EncodeTextFile(out, encoding)) != 0)
    return false;  // the uncommitted file is discarded
  return target->Commit() == 0;
}

}  // namespace kelmot
