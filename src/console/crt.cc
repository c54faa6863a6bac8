// Key input: the questions' keys come from the backend's console input
// (console_os.h), or from a script in tests. The second code of an extended
// key waits here for the next ReadKey.
#include <optional>
#include <string>

#include "console/console.h"
#include "console/console_os.h"

namespace kelmot {

namespace {

struct InputState {
  bool pending = false;
  uint8_t pending_code = 0;
  std::optional<std::string> scripted;  // tests: keys to answer with
  size_t scripted_pos = 0;
  bool ended = false;  // a read found the input at its end
};

InputState g_in;

}  // namespace

void ConsoleSetup() {
  OsConsoleSetup();
}

bool KeyInputEnded() {
  return g_in.ended;
}

bool KeyPressed() {
  if (g_in.scripted) return false;
  return OsKeyPressed();
}

uint8_t ReadKey() {
  if (g_in.scripted) {
    const std::string& keys = *g_in.scripted;
    if (g_in.scripted_pos >= keys.size()) {
      g_in.ended = true;
      return 27;
    }
    return static_cast<uint8_t>(keys[g_in.scripted_pos++]);
  }
  if (g_in.pending) {
    g_in.pending = false;
    return g_in.pending_code;
  }
  ConsoleFlush();
  OsKey key = OsReadKey();
  if (key.ended) g_in.ended = true;
  if (key.code == 0) {
    g_in.pending = true;
    g_in.pending_code = key.second;
  }
  return key.code;
}

void SetScriptedKeysForTest(std::string_view keys) {
  g_in.scripted = std::string(keys);
  g_in.scripted_pos = 0;
  g_in.pending = false;
  g_in.ended = false;
}

void ClearScriptedKeysForTest() {
  g_in.scripted.reset();
  g_in.scripted_pos = 0;
  g_in.pending = false;
  g_in.ended = false;
}

}  // namespace kelmot
