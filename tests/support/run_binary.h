// End-to-end test support: runs the real kelmot binary on real temporary trees.
//
// Each KelmotSandbox owns a fresh temporary directory. The binary is copied into
// its bin/ subdirectory and runs with HOME set to the sandbox's home/ (and no
// XDG_CONFIG_HOME or XDG_STATE_HOME; on Windows with APPDATA set to the
// sandbox's appdata/), so its per-user settings file and log belong to that
// test alone. Writing PortableIniPath() turns the copy into a portable one that
// keeps both beside the binary.
//
// Paths are in the system's form: Path("a/b") is root + "\a\b" on Windows.
// run_binary_posix.cc and run_binary_windows.cc start the processes.
#ifndef KELMOT_TESTS_SUPPORT_RUN_BINARY_H_
#define KELMOT_TESTS_SUPPORT_RUN_BINARY_H_

#include <string>
#include <vector>

#include "support/temp_dir.h"

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace kelmot::test {

struct RunResult {
  int exit_code = -1;  // the process's exit code, or 128 + signal number (POSIX)
  std::string out;     // everything written to standard output
  std::string err;     // everything written to standard error (should stay empty)
};

class KelmotSandbox {
 public:
  KelmotSandbox();
  ~KelmotSandbox() = default;
  KelmotSandbox(const KelmotSandbox&) = delete;
  KelmotSandbox& operator=(const KelmotSandbox&) = delete;

  // The temporary directory (no trailing separator).
  const std::string& root() const { return dir_.path(); }
  // root() + separator + relative, with '/' in `relative` as the separator.
  std::string Path(const std::string& relative) const { return dir_.Path(relative); }
  // The copied binary and the files beside it.
#ifdef _WIN32
  std::string BinaryPath() const {
    return Path("bin/kelmot.exe");
  }
  // The per-user settings file and default log of the sandbox's user.
  std::string IniPath() const {
    return Path("appdata/KELMOT/kelmot.ini");
  }
  std::string DefaultLogPath() const {
    return Path("appdata/KELMOT/vordan.log");
  }
#else
  std::string BinaryPath() const {
    return Path("bin/kelmot");
  }
  // The per-user settings file and default log of the sandbox's user.
  std::string IniPath() const {
    return Path("home/.config/kelmot/kelmot.ini");
  }
  std::string DefaultLogPath() const {
    return Path("home/.local/state/kelmot/vordan.log");
  }
#endif
  // A portable copy's settings file and default log, beside the binary.
  std::string PortableIniPath() const {
    return Path("bin/kelmot.ini");
  }
  std::string PortableLogPath() const {
    return Path("bin/vordan.log");
  }

  // Sets (or, with nullptr, removes) a variable of the runs' environment.
  void SetEnv(const std::string& name, const char* value);
  // The runs' environment, as "NAME=value" strings.
  const std::vector<std::string>& environment() const {
    return env_;
  }

  // Runs the binary with `args` (not counting argv[0]) in the working directory
  // root(), standard input fed from `input` through a pipe (closed after it).
  RunResult Run(const std::vector<std::string>& args, const std::string& input = "") const;

#ifndef _WIN32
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
#endif

 private:
  RunResult Spawn(const std::string& program, const std::vector<std::string>& args,
                  const std::string& input) const;
  TempDir dir_{"kelmot-e2e"};
  std::vector<std::string> env_;
};

// Small file helpers; failures abort the test through gtest assertions. Names
// are UTF-8.
void WriteFile(const std::string& path, const std::string& content);  // makes parent dirs
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);   // the name itself, a dangling link included
void MakeDir(const std::string& path);  // with its parents
void SetMtime(const std::string& path, long long seconds, long nanoseconds = 0);
long long MtimeSeconds(const std::string& path);
// Permission bits. On Windows only the read-only attribute exists: FileMode
// answers 0444 for a read-only file and 0666 otherwise, and SetMode makes the
// file read-only exactly when `mode` grants no write permission.
unsigned FileMode(const std::string& path);
void SetMode(const std::string& path, unsigned mode);
// The mode the program gives a file it makes without copying the source's
// protection.
#ifdef _WIN32
inline constexpr unsigned kNewFileMode = 0666;
#else
inline constexpr unsigned kNewFileMode = 0644;
#endif
// A number that tells files apart on one volume (the inode; the file index on
// Windows): a file replaced under the same name gets another. 0 when missing.
unsigned long long FileIdentity(const std::string& path);
// Replaces every "\n" not preceded by "\r" with "\r\n" (to write expected text).
std::string Crlf(const std::string& text);

}  // namespace kelmot::test

#endif  // KELMOT_TESTS_SUPPORT_RUN_BINARY_H_
