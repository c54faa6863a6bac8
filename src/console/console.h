// The console module: line output to standard output and one-key input for the
// program's questions.
//
// Output: every line ends with CR LF; nothing goes to standard error. Progress
// text (a carriage return and no line end) is shown soon but not necessarily
// flushed at once; everything is flushed before a key is read and at exit.
//
// Input: on a terminal, keys are read in non-canonical, no-echo mode only while
// waiting, escape sequences become the PC two-code form (0, then the scan code),
// and Ctrl+C ends the process at once after putting the terminal mode back.
// When standard input is not a terminal, KeyPressed() is always false and
// ReadKey() returns the next byte (CR and LF skipped), or 27 at end of input.
#ifndef KELMOT_CONSOLE_CONSOLE_H_
#define KELMOT_CONSOLE_CONSOLE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace kelmot {

// Set-up at process start: discards pending terminal input and installs the
// Ctrl+C behaviour. Safe to call more than once.
void ConsoleSetup();

// Output.
void ConsoleWrite(std::string_view text);      // as it is
void ConsoleWriteLine(std::string_view text);  // text + CR LF
void ConsoleProgress(std::string_view text);   // as it is; shown soon
void ConsoleFlush();

// Key input.
bool KeyPressed();
uint8_t ReadKey();
// The second code of an extended key, from its scan code and the low byte of the
// Windows control-key state (Alt 0x01|0x02, Ctrl 0x04|0x08, Shift 0x10).
uint8_t TranslateKey(uint8_t scan, uint8_t state);
// Puts the cursor at column x, row y (0-based).
void GotoXY(int x, int y);

// The question pattern shared by every question of the program: discards keys
// typed earlier, prints `line` (already converted for the console) with a line
// end, reads a key, keeps the last key of a burst, and returns it upper-cased
// (ASCII a to z only).
uint8_t AskKey(std::string_view line);

// Tests: capture all console output in *sink instead of standard output
// (nullptr restores it), and answer ReadKey() from `keys` instead of standard
// input (each byte one key; 27 once they run out). Passing std::nullopt-like
// empty state restores the real input.
void SetConsoleCaptureForTest(std::string* sink);
void SetScriptedKeysForTest(std::string_view keys);
void ClearScriptedKeysForTest();

}  // namespace kelmot

#endif  // KELMOT_CONSOLE_CONSOLE_H_
