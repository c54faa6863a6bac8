// The console module: line output to standard output and one-key input for the
// program's questions.
//
// Output: every line ends with CR LF; nothing goes to standard error.
//
// Progress text is shown only when standard output is a terminal: the latest
// progress text replaces the one before it on one screen line, cut to the
// terminal's width (the middle elided) and clearing the rest of the line. It is
// shown soon but not necessarily at once (only the latest text of a burst
// reaches the screen). A whole line written while a progress line is on the
// screen replaces it. Output to a file or pipe therefore holds only whole
// lines. Everything is flushed before a key is read and at exit.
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
// A progress text (a leading carriage return is dropped, trailing blanks do not
// count). The first `fixed_head` bytes are kept whole when the text must be cut;
// the middle of the rest is elided.
void ConsoleProgress(std::string_view text, size_t fixed_head = 0);
// Ends the progress display: a progress line on the screen is cleared.
void ConsoleProgressEnd();
// True when progress text is shown at all (standard output is a terminal), so
// that callers can skip building it.
bool ConsoleShowsProgress();
void ConsoleFlush();

// `text` cut to `columns` screen columns (UTF-8 characters counted as one
// column each, or every byte when `utf8` is false: a text in a single-byte
// code page): trailing blanks dropped, the first `fixed_head` bytes kept when
// they fit, and the middle of the rest replaced by "...".
std::string FitToColumns(std::string_view text, size_t fixed_head, size_t columns,
                         bool utf8 = true);

// Key input.
bool KeyPressed();
uint8_t ReadKey();
// True once a ReadKey() has found no key to come: standard input (or the
// test script) has ended, or the terminal has gone. Its answer was Esc.
bool KeyInputEnded();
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
