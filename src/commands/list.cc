// Stand-in until the command is built.
#include "commands/commands.h"

namespace kelmot {

void DoList() {}

}  // namespace kelmot
