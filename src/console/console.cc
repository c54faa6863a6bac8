// Stand-in until the console module is built: plain output, pipe input.
#include "console/console.h"

#include <unistd.h>

#include <cstdio>

namespace kelmot {

namespace {
// Not owned: the sink must outlive the capture, which ends when nullptr is set.
std::string* g_capture = nullptr;
}

void ConsoleSetup() {}
void ConsoleWrite(std::string_view text) {
  if (g_capture) {
    g_capture->append(text);
    return;
  }
  // Written by length, since a string_view need not end in NUL.
  fwrite(text.data(), 1, text.size(), stdout);
}
void ConsoleWriteLine(std::string_view text) {
  ConsoleWrite(text);
  ConsoleWrite("\r\n");
}
void ConsoleProgress(std::string_view text) { ConsoleWrite(text); }
void ConsoleFlush() { fflush(stdout); }
// Constant false, so a loop that drains waiting keys ends at once.
bool KeyPressed() { return false; }
uint8_t ReadKey() { return 27; }
uint8_t TranslateKey(uint8_t scan, uint8_t) { return scan; }
void GotoXY(int, int) {}
// Skips ReadKey: the answer is fixed at Esc (27), which needs no upper-casing.
uint8_t AskKey(std::string_view line) {
  ConsoleWriteLine(line);
  return 27;
}
void SetConsoleCaptureForTest(std::string* sink) { g_capture = sink; }
void SetScriptedKeysForTest(std::string_view) {}
void ClearScriptedKeysForTest() {}

}  // namespace kelmot
