#include "run/run_log.h"

#include <string>

#include "console/console_text.h"
#include "platform/platform.h"
#include "run/run_state.h"

namespace kelmot {

void WriteLog(std::string_view message, int32_t level) {
  if (level > LogLevel) return;
  std::string line = Sys().LogTimestamp();
  line += ' ';
  // A name can hold any byte: none of them may drive the terminal that shows
  // the log or start a line of its own.
  line += ShowControlCharacters(message);
  line += "\r\n";
  // The file must still exist: a log deleted during the run loses the line.
  Sys().AppendToFile(LogFileName, line, false);
}

}  // namespace kelmot
