#include "driver/run_log.h"

namespace kelmot {

// Stand-in until the log is built.
void WriteLog(std::string_view, int32_t) {}
void SetUpLog() {}

}  // namespace kelmot
