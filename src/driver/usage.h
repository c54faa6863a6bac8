// The usage text.
#ifndef KELMOT_DRIVER_USAGE_H_
#define KELMOT_DRIVER_USAGE_H_

namespace kelmot {

// Prints the usage text (with the /n line only where access rights can be
// copied) and ends the run with exit code 1 by throwing ExitRun.
[[noreturn]] void Usage();

}  // namespace kelmot

#endif  // KELMOT_DRIVER_USAGE_H_
