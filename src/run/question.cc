#include "run/question.h"

#include <string>

#include "console/console.h"
#include "run/run_log.h"
#include "run/run_state.h"

namespace kelmot {

uint8_t AskQuestion(std::string_view line) {
  uint8_t answer = AskKey(line);
  if (KeyInputEnded()) {
    // A decision nobody made: what it would have done is not done, and the
    // run must not end as if all went well.
    constexpr std::string_view kText =
        "No answer to the question above (the input has ended); taken as no";
    WriteLog(std::string(kText) + ": " + std::string(line), 1);
    if (ShowErrors) ConsoleWriteLine(kText);
    MarkRunFailed();
  }
  return answer;
}

}  // namespace kelmot
