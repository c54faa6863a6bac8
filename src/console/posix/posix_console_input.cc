// Key input from a POSIX terminal or pipe, the terminal's set-up and restore,
// and the signals that end the run.
//
// On a terminal the keys are read in non-canonical, no-echo mode, entered only
// while a key is awaited, so that the shell finds its terminal as it left it
// whatever way the run ends. Bytes read ahead (the rest of an escape sequence,
// a burst of keys) stay in `input` until asked for, so no key is lost.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "console/console.h"
#include "console/console_os.h"
#include "console/key_decode.h"
#include "platform/platform.h"

namespace kelmot {

namespace {

// How long the rest of an escape sequence may take to arrive before a lone Esc
// counts as the Esc key.
constexpr int kSequenceWaitMs = 50;

struct InputState {
  bool checked = false;
  bool terminal = false;
  std::string input;  // bytes read from the terminal, not yet used
};

InputState g_in;

// Shared with the signal handlers, hence plain and set before use.
struct termios g_saved_mode;
volatile sig_atomic_t g_saved_valid = 0;
volatile sig_atomic_t g_raw_active = 0;
struct termios g_raw_mode;
bool g_handlers_installed = false;

bool IsTerminal() {
  if (!g_in.checked) {
    g_in.checked = true;
    g_in.terminal = isatty(STDIN_FILENO) == 1;
  }
  return g_in.terminal;
}

void RestoreModeFromSignal() {
  if (g_saved_valid) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode);
}

void InstallHandlers();

// Ctrl+C, a hang-up or a termination request: the terminal gets its mode back,
// the temporary file of a copy in progress is removed, and the signal's
// default action ends the process. Nothing is saved.
void OnEndingSignal(int sig) {
  RestoreModeFromSignal();
  RemoveTempFilesNow();
  signal(sig, SIG_DFL);
  raise(sig);
}

// Ctrl+Z while a key is awaited: the shell gets the terminal back in its own
// mode; on resumption the wait goes on in ours.
void OnStopSignal(int sig) {
  RestoreModeFromSignal();
  signal(sig, SIG_DFL);
  raise(sig);
}

void OnContinueSignal(int) {
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTSTP, &action, nullptr);
  if (g_raw_active) tcsetattr(STDIN_FILENO, TCSANOW, &g_raw_mode);
}

void InstallHandlers() {
  if (g_handlers_installed) return;
  g_handlers_installed = true;
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  // A signal the process was started to ignore (a background job's Ctrl+C)
  // stays ignored.
  auto install = [&action](int sig, void (*handler)(int)) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
    action.sa_handler = handler;
    sigaction(sig, &action, nullptr);
  };
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) install(sig, OnEndingSignal);
  install(SIGTSTP, OnStopSignal);
  action.sa_handler = OnContinueSignal;
  sigaction(SIGCONT, &action, nullptr);
}

// Switches the terminal to single-key mode: no line editing, no echo, CR not
// turned into LF (Enter reads as 13). Ctrl+C still raises SIGINT. `vmin` 0
// makes reads return at once.
bool EnterKeyMode(int vmin) {
  struct termios mode;
  if (tcgetattr(STDIN_FILENO, &mode) != 0) return false;
  g_saved_mode = mode;
  g_saved_valid = 1;
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
  mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
  mode.c_cc[VMIN] = static_cast<cc_t>(vmin);
  mode.c_cc[VTIME] = 0;
  g_raw_mode = mode;
  g_raw_active = 1;
  return tcsetattr(STDIN_FILENO, TCSANOW, &mode) == 0;
}

void LeaveKeyMode() {
  g_raw_active = 0;
  if (g_saved_valid) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode);
}

// Appends what the terminal has to g_in.input, waiting up to `timeout_ms`
// (-1: without limit) for the first byte. False when nothing came: timeout,
// end of input or an error.
bool ReadMore(int timeout_ms) {
  struct pollfd fd = {STDIN_FILENO, POLLIN, 0};
  for (;;) {
    int ready = poll(&fd, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[256];
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    g_in.input.append(buffer, static_cast<size_t>(n));
    return true;
  }
}

OsKey ReadTerminalKey() {
  EnterKeyMode(1);
  OsKey result;
  for (;;) {
    if (g_in.input.empty() && !ReadMore(-1)) {  // hang-up: answer Esc
      result.ended = true;
      break;
    }
    DecodedKey key = DecodeKey(g_in.input, false);
    while (key.kind == DecodedKey::kIncomplete) {
      bool more = ReadMore(kSequenceWaitMs);
      key = DecodeKey(g_in.input, !more);
    }
    g_in.input.erase(0, key.length);
    if (key.kind == DecodedKey::kChar) {
      result.code = key.code;
      break;
    }
    if (key.kind == DecodedKey::kExtended) {
      result.code = 0;
      result.second = TranslateKey(key.scan, key.state);
      break;
    }
  }
  LeaveKeyMode();
  return result;
}

OsKey ReadPipeKey() {
  for (;;) {
    unsigned char c;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return OsKey{27, 0, true};  // end of input answers Esc, which no question offers
    if (c == '\r' || c == '\n') continue;
    return OsKey{c, 0};
  }
}

}  // namespace

void OsConsoleSetup() {
  InstallHandlers();
  // Output piped into a reader that has gone ("kelmot b x.kvt | head") must not
  // end the run half way: the write fails instead, and its text is dropped.
  signal(SIGPIPE, SIG_IGN);
  g_in.checked = false;
  if (IsTerminal()) {
    g_in.input.clear();
    tcflush(STDIN_FILENO, TCIFLUSH);  // keys typed before the start answer nothing
  }
}

bool OsKeyPressed() {
  if (!IsTerminal()) return false;
  if (!g_in.input.empty()) return true;
  // In line mode the terminal keeps typed keys until Enter; switch briefly to
  // take what has been typed so far.
  if (EnterKeyMode(0)) {
    char buffer[256];
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) g_in.input.append(buffer, static_cast<size_t>(n));
  }
  LeaveKeyMode();
  return !g_in.input.empty();
}

OsKey OsReadKey() {
  return IsTerminal() ? ReadTerminalKey() : ReadPipeKey();
}

}  // namespace kelmot
