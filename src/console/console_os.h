// What the console module needs of the operating system: the few calls that
// differ between POSIX terminals and Windows consoles. Each backend folder
// (console/posix/, console/windows/) defines every function here, and CMake
// builds exactly one in; the rest of console/ is shared and includes no
// operating-system header.
//
// Besides these, each backend defines GotoXY (console.h) and ToOem
// (platform/platform.h).
#ifndef KELMOT_CONSOLE_CONSOLE_OS_H_
#define KELMOT_CONSOLE_CONSOLE_OS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelmot {

// --- Output (called with the output lock held, from any thread) -------------

// True when standard output is a console or terminal (progress text is shown
// only then). Asked once per run.
bool OsOutputIsTerminal();
// True when the terminal clears the rest of a line on "\x1b[K"; otherwise a
// progress line is blanked with spaces. Asked once, after OsOutputIsTerminal.
bool OsOutputClearsToEnd();
// True when the terminal takes text as UTF-8, so that a character may span
// several bytes; false when each byte is one character (a Windows console in
// a single-byte code page: ToOem's text). Asked once, after OsOutputIsTerminal.
bool OsOutputIsUtf8();
// The width of the terminal in columns, asked at every progress drawing so
// that a resized window is followed; 80 when it cannot be told.
size_t OsOutputColumns();
// Writes all of `data` to standard output as it is: no line-end conversion
// (every line already ends with CR LF). A failed write drops the text.
void OsWriteOutput(std::string_view data);

// --- Input (main thread only) ------------------------------------------------

// Once at start-up, and again when asked: installs the handlers that make
// Ctrl+C (and the like: Ctrl+Break, closing the window, termination signals)
// end the process at once, after putting the terminal's mode back and calling
// RemoveTempFilesNow(); discards keys typed before the start. Standard output
// may be written without end even when its reader is gone.
void OsConsoleSetup();

// One key from standard input. On a console or terminal: the key's code, taken
// without echo; an extended key (arrows, function keys) is `code` 0 and its
// second code (see TranslateKey) in `second`. When standard input is no
// console: the next byte, CR and LF skipped. At end of input, or when input
// fails, code 27 (Esc, which no question offers) with `ended` set.
struct OsKey {
  uint8_t code = 27;
  uint8_t second = 0;  // meaningful when code == 0
  bool ended = false;  // no key came: the input has ended or failed
};
OsKey OsReadKey();

// True when a key waits on the console, without waiting; always false when
// standard input is no console. A key seen here is kept for OsReadKey.
bool OsKeyPressed();

}  // namespace kelmot

#endif  // KELMOT_CONSOLE_CONSOLE_OS_H_
