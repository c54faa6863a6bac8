// A run of the binary under a pseudo-terminal, for questions answered by keys
// and for what the program shows only on a terminal (POSIX only).
#ifndef KELMOT_TESTS_SUPPORT_PTY_RUN_H_
#define KELMOT_TESTS_SUPPORT_PTY_RUN_H_

#include <chrono>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace kelmot::test {

class PtyRun {
 public:
  // The terminal is `columns` wide (0: the size is left unset).
  PtyRun(const KelmotSandbox& box, const std::vector<std::string>& args, int columns = 80);
  ~PtyRun();
  // Waits until the output so far contains `text`; false on timeout or exit.
  bool WaitFor(const std::string& text,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Types bytes on the terminal.
  void Send(const std::string& bytes);
  // Waits for the process to end; returns its exit code (and the output).
  RunResult Finish(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  const std::string& output() const { return out_; }

 private:
  void Pump(int timeout_ms);
  int master_ = -1;
  int pid_ = -1;
  std::string out_;
};

}  // namespace kelmot::test

#endif  // KELMOT_TESTS_SUPPORT_PTY_RUN_H_
