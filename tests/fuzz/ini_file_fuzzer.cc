// Fuzzes the settings-file reader and writer. The input is four lines (a
// section name, a key name, a value and another key name) followed by the
// file's text. Reading must cope with any text; after WriteIniString the key
// reads back as the value written, and the other key reads as before.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "driver/ini_file.h"
#include "memory_files.h"

namespace {

using kelmot::fuzz::MemoryFiles;

const std::string kIniFile = "/fuzz/settings.ini";

std::string_view NextLine(std::string_view* input) {
  size_t end = input->find('\n');
  std::string_view line = input->substr(0, end);
  input->remove_prefix(end == std::string_view::npos ? input->size() : end + 1);
  return line;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

bool HasLineEnd(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

bool Trimmed(std::string_view s) {
  return s.empty() || (!IsBlank(s.front()) && !IsBlank(s.back()));
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

// True when a value, key and section written as given are read back as the
// same texts: nothing the line format trims, unquotes or splits at.
bool WritableAsIs(std::string_view section, std::string_view key, std::string_view value) {
  if (HasLineEnd(section) || HasLineEnd(key) || HasLineEnd(value)) return false;
  if (!Trimmed(section) || section.find(']') != std::string_view::npos) return false;
  if (key.empty() || !Trimmed(key) || key.find('=') != std::string_view::npos ||
      key.front() == '[') {
    return false;
  }
  if (!Trimmed(value) || value.size() > 1023) return false;
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return false;
  }
  return true;
}

[[noreturn]] void Fail(const char* what, std::string_view expected, std::string_view got) {
  std::fprintf(stderr, "%s: expected \"%.*s\", got \"%.*s\"\n", what,
               static_cast<int>(expected.size()), expected.data(), static_cast<int>(got.size()),
               got.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryFiles* fs = &kelmot::fuzz::InstalledMemoryFiles();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string section(NextLine(&input));
  const std::string key(NextLine(&input));
  const std::string value(NextLine(&input));
  const std::string other_key(NextLine(&input));
  fs->files.clear();
  fs->files[kIniFile] = std::string(input);
  fs->read_piece = 0;

  const std::string before = kelmot::ReadIniString(kIniFile, section, other_key, "\x01");
  (void)kelmot::ReadIniInteger(kIniFile, section, key, -7);
  int32_t number = 0;
  (void)kelmot::ParseIniInteger(value, &number);

  if (!kelmot::WriteIniString(kIniFile, section, key, value)) {
    Fail("the file in memory could not be written", "", "");
  }
  if (!WritableAsIs(section, key, value)) return 0;
  std::string got = kelmot::ReadIniString(kIniFile, section, key, "\x01");
  if (got != value) Fail("the key written does not read back", value, got);
  if (!SameName(key, other_key)) {
    got = kelmot::ReadIniString(kIniFile, section, other_key, "\x01");
    if (got != before) Fail("writing a key changed another", before, got);
  }
  return 0;
}
