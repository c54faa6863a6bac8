// Console output on Windows: bytes written straight to the standard output
// handle, so that the C runtime's text mode cannot turn the program's CR LF
// into CR CR LF; the width of the console window for progress lines.
#include <windows.h>

#include <algorithm>

#include "console/console.h"
#include "console/console_os.h"

namespace kelmot {

namespace {

// Older consoles refuse a single write of more than some tens of kilobytes.
constexpr size_t kConsoleChunk = 16 * 1024;

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

}  // namespace

bool OsOutputIsTerminal() {
  return IsConsole(GetStdHandle(STD_OUTPUT_HANDLE));
}

// The console of Windows 7 knows no escape sequences: a progress line is
// blanked with spaces.
bool OsOutputClearsToEnd() {
  return false;
}

// ToOem gives text in the console's code page: UTF-8 only when the user chose
// code page 65001.
bool OsOutputIsUtf8() {
  return GetConsoleOutputCP() == CP_UTF8;
}

size_t OsOutputColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 80;
  int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<size_t>(columns) : 80;
}

void OsWriteOutput(std::string_view data) {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return;
  while (!data.empty()) {
    size_t size = std::min(data.size(), kConsoleChunk);
    if (size < data.size()) {
      // A piece ends at a line end where it can, so that no character is cut.
      size_t line_end = data.substr(0, size).rfind('\n');
      if (line_end != std::string_view::npos) size = line_end + 1;
    }
    DWORD written = 0;
    // A closed or broken standard output loses the text.
    if (!WriteFile(output, data.data(), static_cast<DWORD>(size), &written, nullptr) ||
        written == 0)
      return;
    data.remove_prefix(written);
  }
}

void GotoXY(int x, int y) {
  ConsoleFlush();
  COORD position;
  position.X = static_cast<SHORT>(x);
  position.Y = static_cast<SHORT>(y);
  SetConsoleCursorPosition(GetStdHandle(STD_OUTPUT_HANDLE), position);
}

}  // namespace kelmot
