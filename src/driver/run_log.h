// The run log: one time-stamped line per event, appended to LogFileName when
// the line's level does not exceed LogLevel. The file is opened, appended to
// and closed for every line; a line that cannot be written is lost silently.
#ifndef KELMOT_DRIVER_RUN_LOG_H_
#define KELMOT_DRIVER_RUN_LOG_H_

#include <cstdint>
#include <string_view>

namespace kelmot {

void WriteLog(std::string_view message, int32_t level);

// Chooses and tests the log file at start-up (only when LogLevel > 0): reads
// `log` from the settings file, falls back to DefaultLogFileName() (whose folder
// it makes when needed), and sets LogLevel to 0 when no log file can be opened.
void SetUpLog();

}  // namespace kelmot

#endif  // KELMOT_DRIVER_RUN_LOG_H_
