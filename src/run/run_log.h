// The run log: one time-stamped line per event, appended to LogFileName when
// the line's level does not exceed LogLevel. The file is opened, appended to
// and closed for every line; a line that cannot be written is lost silently.
// Control characters of the message (from a file name, say) are written as
// \xNN, as the console shows them (console/console_text.h), so that a name
// can neither drive a terminal that shows the log nor forge a line of it.
#ifndef KELMOT_RUN_RUN_LOG_H_
#define KELMOT_RUN_RUN_LOG_H_

#include <cstdint>
#include <string_view>

namespace kelmot {

void WriteLog(std::string_view message, int32_t level);

}  // namespace kelmot

#endif  // KELMOT_RUN_RUN_LOG_H_
