// Key input from the Windows console or from a redirected standard input, and
// the console control handler.
//
// On a console the keys are read as input records (ReadConsoleInputW), which
// neither echo nor wait for Enter; KeyRecordReader decides which record
// answers. A redirected standard input is read byte by byte, as on POSIX, so
// that answers can be scripted.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "console/console_os.h"
#include "console/key_record.h"
#include "platform/platform.h"

namespace kelmot {

namespace {

// The exit status Windows gives a console program ended by Ctrl+C.
constexpr UINT kControlCExit = 0xC000013A;

struct InputState {
  bool console = false;  // standard input is a console (as of the last set-up)
  KeyRecordReader reader;
};

InputState& In() {
  static InputState* state = new InputState;  // never destroyed: see OnControlEvent
  return *state;
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// Ctrl+C, Ctrl+Break, closing the console window or shutdown: the temporary
// files of copies and saves in progress are removed and the process ends at
// once, with nothing saved. It ends here rather than through the system's
// default action, which would run the program's exit-time code while its other
// threads stop wherever they are. A logoff is left to the system: it is sent
// to every console process whoever logs off, and the system knows whether this
// one is to end (a run started by a service or a scheduled task is not).
BOOL WINAPI OnControlEvent(DWORD event) {
  if (event == CTRL_LOGOFF_EVENT) return FALSE;
  RemoveTempFilesNow();
  TerminateProcess(GetCurrentProcess(), kControlCExit);
  return TRUE;
}

// The character of a key record as one byte of the console's input code page,
// as the questions compare bytes. A character that code page has no single
// byte for gives '?', which no question offers.
uint8_t CharOfRecord(WCHAR ch) {
  if (ch < 0x80) return static_cast<uint8_t>(ch);
  UINT code_page = GetConsoleCP();
  if (code_page == 0) code_page = CP_OEMCP;
  char bytes[8];
  int n = WideCharToMultiByte(code_page, 0, &ch, 1, bytes, sizeof bytes, nullptr, nullptr);
  return n == 1 ? static_cast<uint8_t>(bytes[0]) : static_cast<uint8_t>('?');
}

KeyRecord ToKeyRecord(const KEY_EVENT_RECORD& event) {
  KeyRecord record;
  record.down = event.bKeyDown != 0;
  record.scan = event.wVirtualScanCode;
  record.ch = CharOfRecord(event.uChar.UnicodeChar);
  record.state = event.dwControlKeyState;
  return record;
}

OsKey ReadConsoleKey(HANDLE handle) {
  InputState& in = In();
  for (;;) {
    INPUT_RECORD input;
    DWORD count = 0;
    if (!ReadConsoleInputW(handle, &input, 1, &count)) return OsKey{27, 0, true};  // console gone
    if (count == 0 || input.EventType != KEY_EVENT) continue;
    KeyAnswer answer;
    if (!in.reader.Take(ToKeyRecord(input.Event.KeyEvent), &answer)) continue;
    OsKey key;
    key.code = answer.code;
    key.second = answer.second;
    return key;
  }
}

OsKey ReadRedirectedKey(HANDLE handle) {
  for (;;) {
    unsigned char c = 0;
    DWORD count = 0;
    // A pipe whose writer has gone fails; a file at its end reads nothing.
    if (!ReadFile(handle, &c, 1, &count, nullptr) || count == 0) return OsKey{27, 0, true};
    if (c == '\r' || c == '\n') continue;
    OsKey key;
    key.code = c;
    return key;
  }
}

}  // namespace

void OsConsoleSetup() {
  static bool handler_installed = false;
  if (!handler_installed) {
    handler_installed = true;
    // A process started with Ctrl+C ignored (a background job) keeps ignoring
    // it: the system then does not call the handler for it.
    SetConsoleCtrlHandler(OnControlEvent, TRUE);
    // Whatever is printed through the C runtime goes out as it is too, not
    // with CR LF for LF.
    _setmode(_fileno(stdout), _O_BINARY);
  }
  InputState& in = In();
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  in.console = IsConsole(input);
  if (in.console) {
    // Keys typed before the start answer nothing; neither do the releases of
    // keys that were down then (the reader has not seen them pressed).
    FlushConsoleInputBuffer(input);
    in.reader.Reset();
  }
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (IsConsole(output)) SetConsoleActiveScreenBuffer(output);
}

OsKey OsReadKey() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  return In().console ? ReadConsoleKey(input) : ReadRedirectedKey(input);
}

bool OsKeyPressed() {
  InputState& in = In();
  if (!in.console) return false;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  INPUT_RECORD record;
  DWORD count = 0;
  if (!PeekConsoleInputW(input, &record, 1, &count) || count == 0) return false;
  if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return true;
  // Anything else (a release, the mouse, a resize) is taken off the queue, one
  // record per call. A release still goes through the reader, so that it no
  // longer counts its key as down.
  if (ReadConsoleInputW(input, &record, 1, &count) && count == 1 && record.EventType == KEY_EVENT) {
    KeyAnswer ignored;
    in.reader.Take(ToKeyRecord(record.Event.KeyEvent), &ignored);
  }
  return false;
}

}  // namespace kelmot
