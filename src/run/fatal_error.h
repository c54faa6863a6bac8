// Ends the run early with a message on the console and an exit code. Thrown
// only where the program stops at once (a usage error, a settings file that
// cannot be written, an unreadable number in the set file, a set file missing
// or in use); caught by RunMain.
#ifndef KELMOT_RUN_FATAL_ERROR_H_
#define KELMOT_RUN_FATAL_ERROR_H_

#include <string>

namespace kelmot {

struct ExitRun {
  int code;
  std::string message;  // printed as a console line when not empty
};

}  // namespace kelmot

#endif  // KELMOT_RUN_FATAL_ERROR_H_
