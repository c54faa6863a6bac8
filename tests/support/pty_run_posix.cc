// PtyRun: forkpty, and the terminal's output read through poll.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "support/process_posix.h"
#include "support/pty_run.h"

namespace kelmot::test {

// Everything the child will use is built before the fork, so between fork and execve it only
// changes directory and reads memory it already holds.
PtyRun::PtyRun(const KelmotSandbox& box, const std::vector<std::string>& args, int columns) {
  std::vector<std::string> storage;
  std::vector<char*> argv = Argv(box.BinaryPath(), args, &storage);
  std::vector<std::string> env = box.environment();
  std::vector<char*> envp = Envp(&env);
  std::string dir = box.root();
  std::string binary = box.BinaryPath();
  winsize size = {};
  size.ws_row = 24;
  size.ws_col = static_cast<unsigned short>(columns);
  pid_t pid = forkpty(&master_, nullptr, nullptr, columns > 0 ? &size : nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    // Codes 126 (directory not entered) and 127 (program not started) reach the caller as ordinary
    // exit codes. _exit also skips the atexit handlers and stdio buffers copied from the test
    // process.
    if (chdir(dir.c_str()) != 0) _exit(126);
    execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  pid_ = pid;
}

PtyRun::~PtyRun() {
  // A positive pid_ means the child is not reaped yet; WaitFor and Finish set it to -1 once
  // waitpid has taken it, so a reused process id is not killed here.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
  if (master_ >= 0) close(master_);
}

// Does one poll and at most one read of 4096 bytes. A failed read is ignored, because callers
// learn of the end from waitpid, not from the terminal.
void PtyRun::Pump(int timeout_ms) {
  pollfd p = {master_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return;
  char buf[4096];
  ssize_t n = read(master_, buf, sizeof buf);
  if (n > 0) out_.append(buf, static_cast<size_t>(n));
}

bool PtyRun::WaitFor(const std::string& text, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (out_.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > end) return false;
    int status;
    if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
      Pump(50);
      pid_ = -1;
      return out_.find(text) != std::string::npos;
    }
    Pump(20);
  }
  return true;
}

void PtyRun::Send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

RunResult PtyRun::Finish(std::chrono::milliseconds timeout) {
  RunResult result;
  auto end = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (pid_ > 0) {
    Pump(20);
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      result.exit_code = ExitCodeOf(status);
      break;
    }
    // On timeout the code is -1 rather than the 137 that ExitCodeOf would give for SIGKILL, so a
    // hang differs from a program killed by others.
    if (std::chrono::steady_clock::now() > end) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = -1;
      result.exit_code = -1;
      break;
    }
  }
  for (int i = 0; i < 5; ++i) Pump(10);  // drain what is left
  result.out = out_;
  return result;
}

}  // namespace kelmot::test
