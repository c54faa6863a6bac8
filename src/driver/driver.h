// The program driver: command line, settings, log set-up, load, one command,
// save, tear-down.
#ifndef KELMOT_DRIVER_DRIVER_H_
#define KELMOT_DRIVER_DRIVER_H_

namespace kelmot {

// Runs the program with the process's parameters; returns the exit code.
int RunMain(int argc, char** argv);

}  // namespace kelmot

#endif  // KELMOT_DRIVER_DRIVER_H_
