// The run log: one time-stamped line per event, appended to LogFileName when
// the line's level does not exceed LogLevel. The file is opened, appended to
// and closed for every line; a line that cannot be written is lost silently.
#ifndef KELMOT_RUN_RUN_LOG_H_
#define KELMOT_RUN_RUN_LOG_H_

#include <cstdint>
#include <string_view>

namespace kelmot {

void WriteLog(std::string_view message, int32_t level);

}  // namespace kelmot

#endif  // KELMOT_RUN_RUN_LOG_H_
