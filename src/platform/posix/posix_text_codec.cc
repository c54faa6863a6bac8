// Text on POSIX: names, parameters and set files are UTF-8 bytes as they
// stand, so nothing is converted.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_codec.h"

namespace kelmot {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::string EnvironmentVariable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

bool SetFileCodePageHolds(std::string_view) {
  return true;
}

bool SetFileCodePageHoldsAll() {
  return true;
}

void AppendInSetFileCodePage(std::string_view utf8, std::string* out) {
  out->append(utf8);
}

bool SetFileLineToUtf8(std::string_view, std::string*) {
  return false;
}

bool ListFileCodePageHolds(std::string_view) {
  return true;
}

void AppendInListFileCodePage(std::string_view utf8, std::string* out) {
  out->append(utf8);
}

std::string_view NewLogFileStart() {
  return {};
}

}  // namespace kelmot
