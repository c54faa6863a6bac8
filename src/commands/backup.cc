// Stand-in until the command is built.
#include "commands/commands.h"

namespace kelmot {

void DoBackup() {}

}  // namespace kelmot
