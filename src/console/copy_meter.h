// The copy line that a copy run shows on a terminal: the share of the run's
// files done, the bytes done of the run's total, the rate, an estimate of the
// time left and the file being copied. Nothing is shown when standard output
// is not a terminal (see ConsoleProgress).
#ifndef KELMOT_CONSOLE_COPY_METER_H_
#define KELMOT_CONSOLE_COPY_METER_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace kelmot {

// A copy run begins that will copy `total_bytes` in all.
void CopyMeterStart(int64_t total_bytes);
// A file of `size` bytes begins, when `percent` of the run's files are done.
// The bytes of the file before it count as done from now on.
void CopyMeterFile(int64_t percent, std::string_view name, int64_t size);
// `copied` bytes of the current file are done; called between the chunks of a
// large file. Redraws the line at most every few tenths of a second.
void CopyMeterBytes(int64_t copied);

// Sizes in binary units for a person: "812 B", "1.5 KiB", "12.0 MiB", "1.4 GiB".
std::string HumanBytes(int64_t bytes);
// A duration as "m:ss", or "h:mm:ss" from an hour on.
std::string HumanDuration(int64_t seconds);
// The line itself: "<percent>% - <done> of <total>, <rate>/s, <time> left - <name>".
// The rate and the time left appear once `seconds` since the start allow an
// estimate. *head receives the length of the text before the name.
std::string CopyMeterLine(int64_t percent, int64_t done, int64_t total, double seconds,
                          std::string_view name, size_t* head);

}  // namespace kelmot

#endif  // KELMOT_CONSOLE_COPY_METER_H_
