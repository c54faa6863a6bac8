/*
 * Hands the command line to RunMain() and returns its result as the exit code.
 */
#include "driver/driver.h"

int main(int argc, char** argv) {
  return kelmot::RunMain(argc, argv);
}
