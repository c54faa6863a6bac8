// Starting the binary on POSIX systems: posix_spawn with pipes, setpriv for an
// unprivileged run; file times and permission bits through the system calls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/process_posix.h"
#include "support/run_binary.h"

extern char** environ;

namespace kelmot::test {

namespace fs = std::filesystem;

// A normal exit with 3 gives 3, and death by SIGKILL (9) gives 137. A status that is neither gives
// -1.
int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

namespace {

// The closing null is what exec and posix_spawn use to find the end of the list. The pointers hold
// only while `strings` and its elements are neither changed nor destroyed.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::vector<char*> Argv(const std::string& binary, const std::vector<std::string>& args,
                        std::vector<std::string>* storage) {
  // The storage is filled completely before pointers are taken, since a later insertion could move
  // the strings and leave the pointers dangling. The program path becomes argv[0].
  storage->clear();
  storage->push_back(binary);
  storage->insert(storage->end(), args.begin(), args.end());
  return Pointers(*storage);
}

std::vector<char*> Envp(std::vector<std::string>* env) {
  return Pointers(*env);
}

KelmotSandbox::KelmotSandbox() {
  fs::create_directories(Path("bin"));
  fs::copy_file(KELMOT_BINARY, BinaryPath());
  // This replaces the copied mode with 0700, so only the file's owner can start the binary.
  // RunUnprivileged therefore has to hand over bin/ as well as the test's own files.
  fs::permissions(BinaryPath(), fs::perms::owner_all);
  // The environment is copied and then edited in env_ alone; the test process's own variables stay
  // as they are.
  for (char** e = environ; *e != nullptr; ++e) env_.emplace_back(*e);
  SetEnv("XDG_CONFIG_HOME", nullptr);
  SetEnv("XDG_STATE_HOME", nullptr);
  SetEnv("HOME", Path("home").c_str());
}

RunResult KelmotSandbox::RunUnprivileged(const std::vector<std::string>& args,
                                         const std::string& input) const {
  // A process that is not root is already bound by permission bits, so a plain run is enough.
  if (geteuid() != 0) return Run(args, input);
  // The sandbox becomes the unprivileged user's, so that only the modes a test
  // sets decide what the program may read.
  constexpr uid_t kNobody = 65534;
  std::error_code ec;
  // The root directory gets its own call because the iterator below yields only what lies under
  // it. lchown changes a link itself, so a link in the sandbox does not give away a target outside
  // it.
  if (lchown(root().c_str(), kNobody, kNobody) != 0) throw std::runtime_error("lchown failed");
  for (auto it = fs::recursive_directory_iterator(root(), ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (lchown(it->path().c_str(), kNobody, kNobody) != 0)
      throw std::runtime_error("lchown failed");
  }
  // setpriv takes its options first, then the program and its arguments. It replaces itself with
  // that program, so the exit code Spawn reports is the binary's own.
  std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups", BinaryPath()};
  all.insert(all.end(), args.begin(), args.end());
  return Spawn("/usr/bin/setpriv", all, input);
}

pid_t KelmotSandbox::Start(const std::vector<std::string>& args, int out_fd) const {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addchdir_np(&actions, root().c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  // Spawn sets SIGPIPE to ignored for the whole test process, and an ignored signal stays ignored
  // across exec. Without this reset, a program started after a Spawn would get write errors
  // instead of ending when its reader goes away.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  const std::string binary = BinaryPath();
  std::vector<std::string> storage;
  std::vector<char*> argv = Argv(binary, args, &storage);
  // Envp needs strings it can point into as non-const, which env_ is not in this const method. The
  // copy has to live until posix_spawn returns.
  std::vector<std::string> env = env_;
  std::vector<char*> envp = Envp(&env);
  pid_t pid;
  int rc = posix_spawn(&pid, binary.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

RunResult KelmotSandbox::Spawn(const std::string& program, const std::vector<std::string>& args,
                               const std::string& input) const {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the unused pipe ends out of the child. If the child inherited the write
  // end of its own input, it would never see end of file. The dup2 actions below make copies
  // without that flag, so descriptors 0, 1 and 2 survive.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, root().c_str());
  std::vector<std::string> storage;
  std::vector<char*> argv = Argv(program, args, &storage);
  pid_t pid;
  std::vector<std::string> env = env_;
  std::vector<char*> envp = Envp(&env);
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up the child's ends. While it held a write end of the output pipes, reads
  // from them would never report end of file and the loop below would not finish.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) throw std::runtime_error("posix_spawn failed");

  // Feed the input from a thread so a program that does not read it cannot
  // block us; a closed pipe is fine.
  signal(SIGPIPE, SIG_IGN);
  // With SIGPIPE ignored, writing to a program that has closed its input returns -1 and ends the
  // loop. Closing the descriptor afterwards is what gives the program its end of file.
  std::thread feeder([fd = in_pipe[1], input] {
    size_t done = 0;
    while (done < input.size()) {
      ssize_t n = write(fd, input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
  });
  RunResult result;
  // Both outputs are watched together, so a program that fills one pipe while the other is quiet
  // cannot stall.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[65536];
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, a hang-up without data included, since the read returning 0 is
      // what marks the end of the stream.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips negative descriptors, so a finished stream can keep its slot while the other
        // is still read.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  feeder.join();
  int status = 0;
  // Only an interrupted wait is repeated; the child must be reaped here to get its status.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = ExitCodeOf(status);
  return result;
}

void SetMtime(const std::string& path, long long seconds, long nanoseconds) {
  timespec times[2];
  // Slot 0 is the access time and slot 1 the modification time; both get the same value.
  times[0].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = nanoseconds;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

long long MtimeSeconds(const std::string& path) {
  struct stat st;
  // stat follows links, so the answer is about the target; -1 stands for a path that cannot be
  // examined.
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_mtim.tv_sec);
}

unsigned FileMode(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100644
  // becomes 0644.
  return st.st_mode & 07777;
}

unsigned long long FileIdentity(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return static_cast<unsigned long long>(st.st_ino);
}

void SetMode(const std::string& path, unsigned mode) {
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

}  // namespace kelmot::test
