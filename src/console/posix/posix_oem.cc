// The console's text on POSIX: the terminal shows names in their own encoding,
// so only what could drive the terminal is changed.
#include <string>
#include <string_view>

#include "console/console_text.h"
#include "platform/platform.h"

namespace kelmot {

std::string ToOem(std::string_view text) {
  return ShowControlCharacters(text);
}

}  // namespace kelmot
