// Chooses the run log's file at start-up.
#ifndef KELMOT_DRIVER_LOG_SETUP_H_
#define KELMOT_DRIVER_LOG_SETUP_H_

namespace kelmot {

// Chooses and tests the log file at start-up (only when LogLevel > 0): reads
// `log` from the settings file, falls back to DefaultLogFileName() (whose folder
// it makes when needed), and sets LogLevel to 0 when no log file can be opened.
void SetUpLog();

}  // namespace kelmot

#endif  // KELMOT_DRIVER_LOG_SETUP_H_
