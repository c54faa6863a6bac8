#include "driver/driver.h"

#include "console/console.h"

namespace kelmot {

// Stand-in until the driver is built.
int RunMain(int, char**) {
  ConsoleSetup();
  ConsoleWriteLine("KELMOT - console utility Ver. 2.0c for VORDAN.");
  ConsoleFlush();
  return 1;
}

}  // namespace kelmot
