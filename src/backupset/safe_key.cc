/*
 * Splits a key at its slashes and refuses it at the first bad component.
 */
#include "backupset/safe_key.h"

namespace kelmot {

bool IsSafeKey(std::string_view key) {
  if (key.empty() || key.front() == '/') return false;
  size_t start = 0;
  while (true) {
    size_t slash = key.find('/', start);
    std::string_view part =
        key.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (part.find('\0') != std::string_view::npos) return false;
    if (slash == std::string_view::npos) return true;
    // For "a/" this is 2, the key's size, where substr gives an empty part instead of throwing.
    start = slash + 1;
  }
}

}  // namespace kelmot
