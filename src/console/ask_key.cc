// The question pattern: earlier keys are dropped, and of a burst typed in
// answer the last key counts.
#include "console/console.h"

namespace kelmot {

uint8_t AskKey(std::string_view line) {
  while (KeyPressed()) ReadKey();
  ConsoleWriteLine(line);
  uint8_t answer = ReadKey();
  while (KeyPressed()) answer = ReadKey();
  if (answer >= 'a' && answer <= 'z') answer = static_cast<uint8_t>(answer - 'a' + 'A');
  return answer;
}

}  // namespace kelmot
