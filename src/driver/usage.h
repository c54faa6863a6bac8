// The usage text.
#ifndef KELMOT_DRIVER_USAGE_H_
#define KELMOT_DRIVER_USAGE_H_

#include <string_view>

namespace kelmot {

// The version line, the first line of the usage text.
inline constexpr std::string_view kVersionLine = "KELMOT - console utility Ver. 2.0c for VORDAN.";

// Prints the usage text (with the /n line only where access rights can be
// copied).
void PrintUsage();

// Prints the usage text (with the /n line only where access rights can be
// copied) and ends the run with exit code 1 by throwing ExitRun.
[[noreturn]] void Usage();

}  // namespace kelmot

#endif  // KELMOT_DRIVER_USAGE_H_
