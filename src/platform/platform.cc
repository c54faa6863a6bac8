#include "platform/platform.h"

#include <cerrno>

namespace kelmot {

namespace {
Platform* g_platform = nullptr;
}  // namespace

Platform& Sys() {
  if (g_platform == nullptr) {
    // Nothing installed yet: the backend CMake chose, alive for the whole process.
    static std::unique_ptr<Platform> fallback = NewDefaultPlatform();
    g_platform = fallback.get();
  }
  return *g_platform;
}

std::unique_ptr<FileLock> Platform::LockFile(const std::string&, bool* busy, int* error) {
  *busy = false;
  *error = ENOSYS;
  return nullptr;
}

void SetPlatform(Platform* platform) {
  g_platform = platform;
}

std::string ToOem(std::string_view text) {
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  // A file name or a line of a set file may hold bytes that a terminal takes
  // as commands (ESC sequences, and the C1 controls as UTF-8 encodes them).
  // They are shown as \xNN instead.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  auto escape = [&shown](unsigned char c) {
    shown += "\\x";
    shown += kHex[c >> 4];
    shown += kHex[c & 15];
  };
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      escape(c);
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      escape(c);
      escape(static_cast<unsigned char>(text[++i]));
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

int PlatformId() {
  return Sys().PlatformId();
}

int32_t DosTime(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1980) return (0 << 25) | (1 << 21) | (1 << 16);  // 1980-01-01 00:00:00
  if (year > 2107) {
    return static_cast<int32_t>((127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) |
                                (59u << 5) | 29u);
  }
  uint32_t date = static_cast<uint32_t>((year - 1980) * 512 + month * 32 + day);
  uint32_t time = static_cast<uint32_t>(hour * 2048 + minute * 32 + second / 2);
  return static_cast<int32_t>((date << 16) | time);
}

}  // namespace kelmot
