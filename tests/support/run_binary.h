// End-to-end test support: runs the real kelmot binary on real temporary trees.
//
// Each KelmotSandbox owns a fresh temporary directory. The binary is copied into
// its bin/ subdirectory and runs with HOME set to the sandbox's home/ (and no
// XDG_CONFIG_HOME or XDG_STATE_HOME), so its per-user settings file and log
// belong to that test alone. Writing PortableIniPath() turns the copy into a
// portable one that keeps both beside the binary.
#ifndef KELMOT_TESTS_SUPPORT_RUN_BINARY_H_
#define KELMOT_TESTS_SUPPORT_RUN_BINARY_H_

#include <sys/types.h>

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
  // The per-user settings file and default log of the sandbox's user.
  std::string IniPath() const { return root_ + "/home/.config/kelmot/kelmot.ini"; }
  std::string DefaultLogPath() const { return root_ + "/home/.local/state/kelmot/vordan.log"; }
  // A portable copy's settings file and default log, beside the binary.
  std::string PortableIniPath() const { return root_ + "/bin/kelmot.ini"; }
  std::string PortableLogPath() const { return root_ + "/bin/vordan.log"; }

  // Sets (or, with nullptr, removes) a variable of the runs' environment.
  void SetEnv(const std::string& name, const char* value);
  // The runs' environment, as "NAME=value" strings.
  const std::vector<std::string>& environment() const { return env_; }

  // Runs the binary with `args` (not counting argv[0]) in the working directory
  // root(), standard input fed from `input` through a pipe (closed after it).
  RunResult Run(const std::vector<std::string>& args, const std::string& input = "") const;
  // The same as an unprivileged user: run as root, the whole sandbox is first
  // given to user and group 65534 and the binary is started through setpriv,
  // so that permission bits bind the program as they bind a user.
  RunResult RunUnprivileged(const std::vector<std::string>& args,
                            const std::string& input = "") const;
  // Starts the binary with `args` in the working directory root() without
  // waiting for it: standard input from /dev/null, standard output on `out_fd`
  // (-1: /dev/null), standard error inherited, and SIGPIPE at its default
  // action, as from a shell. Returns its process id, or -1; the caller reaps it.
  pid_t Start(const std::vector<std::string>& args, int out_fd = -1) const;

 private:
  RunResult Spawn(const std::string& program, const std::vector<std::string>& args,
                  const std::string& input) const;
  std::string root_;
  std::vector<std::string> env_;
};

// A run of the binary under a pseudo-terminal, for questions answered by keys.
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
