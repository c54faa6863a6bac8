// The program's questions as the run sees them: one that nobody can answer
// is a failure of the run, never a silent "no".
#ifndef KELMOT_RUN_QUESTION_H_
#define KELMOT_RUN_QUESTION_H_

#include <cstdint>
#include <string_view>

namespace kelmot {

// Puts the question `line` (already converted for the console) with AskKey()
// and returns its answer. When no answer came because the input has ended
// (a run from cron or a pipe that ends), the answer is Esc, which every
// question takes as its refusal; the run is marked failed (exit code 2) and
// "No answer to the question above (the input has ended); taken as no" goes
// to the log (level 1) and, unless errors are hidden, to the console.
uint8_t AskQuestion(std::string_view line);

}  // namespace kelmot

#endif  // KELMOT_RUN_QUESTION_H_
