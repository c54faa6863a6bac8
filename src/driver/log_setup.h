// Chooses the run log's file at start-up.
#ifndef KELMOT_DRIVER_LOG_SETUP_H_
#define KELMOT_DRIVER_LOG_SETUP_H_

#include <cstdint>
#include <string>

namespace kelmot {

// Chooses and tests the log file at start-up (only when LogLevel > 0): reads
// `log` from the settings file, falls back to DefaultLogFileName() (whose folder
// it makes when needed), and sets LogLevel to 0 when no log file can be opened.
// An existing log larger than kLogCap is first kept as "<log>.1" (replacing
// an older one) and emptied, so that the log of nightly runs stays bounded.
void SetUpLog();

inline constexpr uint32_t kLogCap = uint32_t{10} << 20;

// When the file `name` is larger than `cap` bytes: copies it over
// name + ".1" and empties it. When the copy cannot be made, leaves it as it is.
void KeepLogWithinCap(const std::string& name, uint32_t cap);

// For a run that writes no log: sets LogFileName to the log the settings name
// (or the default), touching no file, so that scans still leave it out.
void NameUnwrittenLog();

}  // namespace kelmot

#endif  // KELMOT_DRIVER_LOG_SETUP_H_
