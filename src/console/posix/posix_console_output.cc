// Console output on a POSIX terminal: standard output as a file descriptor,
// the terminal's width from the kernel, the cursor moved by escape codes.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "console/console.h"
#include "console/console_os.h"

namespace kelmot {

bool OsOutputIsTerminal() {
  return isatty(STDOUT_FILENO) == 1;
}

bool OsOutputClearsToEnd() {
  const char* term = std::getenv("TERM");
  return term == nullptr || std::string_view(term) != "dumb";
}

// Names reach the terminal in their own encoding, UTF-8 on any current system.
bool OsOutputIsUtf8() {
  return true;
}

size_t OsOutputColumns() {
  winsize size = {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 80;
  return size.ws_col;
}

void OsWriteOutput(std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(STDOUT_FILENO, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a closed or broken standard output loses the text
    }
    done += static_cast<size_t>(n);
  }
}

void GotoXY(int x, int y) {
  if (!OsOutputIsTerminal()) return;
  ConsoleWrite("\x1b[" + std::to_string(y + 1) + ";" + std::to_string(x + 1) + "H");
}

}  // namespace kelmot
