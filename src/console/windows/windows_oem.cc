// The console's text on Windows: the program keeps text in UTF-8, the console
// shows bytes in its own code page (an OEM code page such as 437 or 850 unless
// the user changed it).
#include <windows.h>

#include <string>
#include <string_view>

#include "console/console_text.h"
#include "console/windows/windows_console.h"
#include "platform/platform.h"

namespace kelmot {

std::string Utf8ToCodePage(std::string_view text, unsigned code_page) {
  if (text.empty()) return std::string();
  int size = static_cast<int>(text.size());
  int wide_size = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (wide_size <= 0) return std::string(text.size(), '?');
  std::wstring wide(static_cast<size_t>(wide_size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), wide_size);
  int out_size =
      WideCharToMultiByte(code_page, 0, wide.data(), wide_size, nullptr, 0, nullptr, nullptr);
  if (out_size <= 0) return std::string(text.size(), '?');
  std::string out(static_cast<size_t>(out_size), '\0');
  WideCharToMultiByte(code_page, 0, wide.data(), wide_size, out.data(), out_size, nullptr, nullptr);
  return out;
}

unsigned ConsoleOutputCodePage() {
  UINT code_page = GetConsoleOutputCP();
  return code_page != 0 ? code_page : GetOEMCP();
}

std::string ToOem(std::string_view text) {
  std::string shown = ShowControlCharacters(text);
  // ASCII is the same in every console code page; most names are ASCII.
  bool ascii = true;
  for (char c : shown) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return shown;
  return Utf8ToCodePage(shown, ConsoleOutputCodePage());
}

}  // namespace kelmot
