// End-to-end test support: runs the real kelmot binary on real temporary trees.
//
// Each KelmotSandbox owns a fresh temporary directory. The binary is copied into
// its bin/ subdirectory, so the settings file kelmot.ini and the default log
// vordan.log (both kept beside the executable) belong to that test alone.
#ifndef KELMOT_TESTS_SUPPORT_RUN_BINARY_H_
#define KELMOT_TESTS_SUPPORT_RUN_BINARY_H_

#include <chrono>
#include <string>
#include <vector>

namespace kelmot::test {

struct RunResult {
  int exit_code = -1;  // the process's exit code, or 128 + signal number
  std::string out;     // everything written to standard output
  std::string err;     // everything written to standard error (should stay empty)
};

class KelmotSandbox {
 public:
  KelmotSandbox();
  ~KelmotSandbox();
  KelmotSandbox(const KelmotSandbox&) = delete;
  KelmotSandbox& operator=(const KelmotSandbox&) = delete;

  // The temporary directory (no trailing '/').
  const std::string& root() const { return root_; }
  // root() + "/" + relative.
  std::string Path(const std::string& relative) const;
  // The copied binary and the files beside it.
  std::string BinaryPath() const { return root_ + "/bin/kelmot"; }
  std::string IniPath() const { return root_ + "/bin/kelmot.ini"; }
  std::string DefaultLogPath() const { return root_ + "/bin/vordan.log"; }

  // Runs the binary with `args` (not counting argv[0]) in the working directory
  // root(), standard input fed from `input` through a pipe (closed after it).
  RunResult Run(const std::vector<std::string>& args, const std::string& input = "") const;
  // The same as an unprivileged user: run as root, the whole sandbox is first
  // given to user and group 65534 and the binary is started through setpriv,
  // so that permission bits bind the program as they bind a user.
  RunResult RunUnprivileged(const std::vector<std::string>& args,
                            const std::string& input = "") const;

 private:
  RunResult Spawn(const std::string& program, const std::vector<std::string>& args,
                  const std::string& input) const;
  std::string root_;
};

// A run of the binary under a pseudo-terminal, for questions answered by keys.
class PtyRun {
 public:
  PtyRun(const KelmotSandbox& box, const std::vector<std::string>& args);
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

// Small file helpers; failures abort the test through gtest assertions.
void WriteFile(const std::string& path, const std::string& content);  // makes parent dirs
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
void MakeDir(const std::string& path);  // with its parents
void SetMtime(const std::string& path, long long seconds, long nanoseconds = 0);
long long MtimeSeconds(const std::string& path);
unsigned FileMode(const std::string& path);  // permission bits
void SetMode(const std::string& path, unsigned mode);
// Replaces every "\n" not preceded by "\r" with "\r\n" (to write expected text).
std::string Crlf(const std::string& text);

}  // namespace kelmot::test

#endif  // KELMOT_TESTS_SUPPORT_RUN_BINARY_H_
