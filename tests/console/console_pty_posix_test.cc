// The terminal side of the console, tested for real: the test binary runs
// itself again under a pseudo-terminal, in a scenario named by an environment
// variable, and this side types keys into the terminal and reads the output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/copy_meter.h"

extern char** environ;

namespace kelmot {
namespace {

constexpr char kScenarioVariable[] = "KELMOT_PTY_SCENARIO";

// ---------------------------------------------------------------------------
// The child side: runs under the pseudo-terminal.

void Say(const std::string& line) {
  ConsoleWriteLine(line);
  ConsoleFlush();
}

void SayKey(uint8_t key) {
  Say("K=" + std::to_string(key));
}

void SayMode() {
  struct termios mode;
  tcgetattr(STDIN_FILENO, &mode);
  Say(std::string("MODE=") + ((mode.c_lflag & ICANON) ? "canon" : "raw") +
      ((mode.c_lflag & ECHO) ? "+echo" : "-echo"));
}

// Waits until a key is there, without reading it.
void WaitForKey() {
  for (int i = 0; i < 1000 && !KeyPressed(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void RunScenario(const std::string& name) {
  if (name == "discard-at-start") {
    // A whole line typed before start-up, so that it is surely there.
    Say("WAITING");
    struct pollfd fd = {STDIN_FILENO, POLLIN, 0};
    poll(&fd, 1, 10000);
    ConsoleSetup();
    Say("READY");
    SayKey(ReadKey());
    return;
  }
  ConsoleSetup();
  if (name == "question") {
    Say("ANSWER=" + std::to_string(AskKey("Apply changes? (y/n)")));
    SayMode();
  } else if (name == "question-drops-earlier-keys") {
    Say("READY");
    WaitForKey();
    Say("ANSWER=" + std::to_string(AskKey("Apply changes? (y/n)")));
    Say("ANSWER=" + std::to_string(AskKey("Again? (y/n)")));
  } else if (name == "keys") {
    Say("READY");
    for (int i = 0; i < 10; ++i) SayKey(ReadKey());
    SayMode();
  } else if (name == "key-pressed") {
    Say(std::string("FIRST KP=") + (KeyPressed() ? "1" : "0"));
    WaitForKey();
    for (int i = 0; i < 3; ++i) SayKey(ReadKey());
    Say(std::string("LAST KP=") + (KeyPressed() ? "1" : "0"));
  } else if (name == "progress") {
    // Progress text with no flush and no key read after it: it must still show.
    ConsoleProgress("\rscanning one");
    ConsoleProgress("\rscanning two");
    std::this_thread::sleep_for(std::chrono::seconds(30));
  } else if (name == "progress-fit") {
    // A 30-column terminal: each drawing fits in 29 columns and clears the rest.
    winsize size = {};
    size.ws_row = 24;
    size.ws_col = 30;
    ioctl(STDOUT_FILENO, TIOCSWINSZ, &size);
    ConsoleProgress("\r/home/me/projects/alpha/beta/report.doc     ");
    ConsoleFlush();
    ConsoleProgress("\rDelete file /home/me/projects/alpha/beta/report.doc", 13);
    ConsoleFlush();
    ConsoleWriteLine("A LINE");   // takes the progress line's place
    ConsoleProgress("\rshort");   // the first after a line is drawn at once,
    ConsoleProgress("\rshorte");  // of a burst after it only the latest
    ConsoleProgress("\rshorter");
    ConsoleFlush();
    ConsoleProgressEnd();
    Say("DONE");
  } else if (name == "copy-meter") {
    // One large file copied for a second, its chunks reported every 5 ms.
    CopyMeterStart(int64_t{1} << 30);
    CopyMeterFile(0, "big.iso", int64_t{1} << 30);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (int64_t copied = 0; std::chrono::steady_clock::now() < end; copied += 1 << 20) {
      CopyMeterBytes(copied);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ConsoleProgressEnd();
    Say("DONE");
  } else if (name == "interrupt") {
    Say("READY");
    SayKey(ReadKey());
    Say("NOT REACHED");
  }
}

// Runs only in the child, where the scenario variable is set.
TEST(ConsolePtyChild, DISABLED_Scenario) {
  const char* name = getenv(kScenarioVariable);
  if (name == nullptr) GTEST_SKIP();
  RunScenario(name);
  ConsoleFlush();
  std::_Exit(0);
}

// ---------------------------------------------------------------------------
// The test side.

class PtyChild {
 public:
  explicit PtyChild(const std::string& scenario) {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    std::string variable = std::string(kScenarioVariable) + "=" + scenario;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(variable.data());
    env.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=ConsolePtyChild.DISABLED_Scenario";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    // The path is resolved before the fork: in the child /proc/self is the child.
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return;
    exe[n] = '\0';
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      dup2(slave_, 0);
      dup2(slave_, 1);
      dup2(slave_, 2);
      close(master_);
      close(slave_);
      execve(exe, argv, env.data());
      _exit(127);
    }
    // The slave stays open here too, so that its mode can be read after the
    // child has gone.
  }
  ~PtyChild() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }

  bool started() const { return pid_ > 0; }

  // Waits until the output from position `from` on contains `text`.
  bool WaitFor(const std::string& text, size_t from = 0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (out_.find(text, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      Pump(20);
    }
    return true;
  }

  void Send(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Waits until the terminal is in single-key mode (a key is being awaited).
  bool WaitForKeyMode() {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      if (!(Mode().c_lflag & ICANON)) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      Pump(10);
    }
  }

  struct termios Mode() const {
    struct termios mode = {};
    tcgetattr(slave_, &mode);
    return mode;
  }

  // Waits for the child's end; its wait status.
  int Finish() {
    int status = -1;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pid_ > 0) {
      Pump(10);
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
      } else if (std::chrono::steady_clock::now() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
      }
    }
    Pump(10);
    return status;
  }

  // The output from the first occurrence of `from` on.
  std::string OutputFrom(const std::string& from) const {
    size_t at = out_.find(from);
    return at == std::string::npos ? std::string() : out_.substr(at);
  }
  const std::string& output() const { return out_; }

 private:
  void Pump(int timeout_ms) {
    struct pollfd p = {master_, POLLIN, 0};
    while (poll(&p, 1, timeout_ms) > 0) {
      char buf[4096];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return;
      out_.append(buf, static_cast<size_t>(n));
      timeout_ms = 0;
    }
  }

  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  std::string out_;
};

TEST(ConsolePtyTest, QuestionAnsweredByOneKeyWithoutEcho) {
  PtyChild child("question");
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.WaitFor("Apply changes? (y/n)\r")) << child.output();
  ASSERT_TRUE(child.WaitForKeyMode());
  child.Send("y");  // no Enter: the key alone answers
  ASSERT_TRUE(child.WaitFor("MODE=")) << child.output();
  std::string after = child.OutputFrom("(y/n)\r").substr(6);
  EXPECT_EQ(after.find('y'), std::string::npos) << "the key was echoed: " << after;
  EXPECT_NE(after.find("ANSWER=89"), std::string::npos) << after;
  EXPECT_NE(after.find("MODE=canon+echo"), std::string::npos) << after;  // mode put back
}

TEST(ConsolePtyTest, QuestionDropsEarlierKeysAndTakesTheLastOfABurst) {
  PtyChild child("question-drops-earlier-keys");
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.WaitFor("READY"));
  child.Send("y");  // typed before the question: dropped
  ASSERT_TRUE(child.WaitFor("Apply changes? (y/n)")) << child.output();
  ASSERT_TRUE(child.WaitForKeyMode());
  child.Send("yn");  // a burst: the last key counts
  ASSERT_TRUE(child.WaitFor("Again? (y/n)")) << child.output();
  ASSERT_TRUE(child.WaitForKeyMode());
  child.Send("\x1b[B");  // Down: 0, its second code left pending
  ASSERT_TRUE(child.WaitFor("ANSWER=0")) << child.output();
  EXPECT_NE(child.output().find("ANSWER=78"), std::string::npos) << child.output();
  child.Finish();
}

TEST(ConsolePtyTest, KeysAndEscapeSequences) {
  PtyChild child("keys");
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.WaitFor("READY"));
  struct Step {
    const char* typed;
    const char* codes;  // the K= lines expected, in order
  };
  const Step steps[] = {
      {"\x1b[A", "K=0|K=72"},      // Up
      {"\x1b", "K=27"},            // a lone Esc, told apart by the pause after it
      {"\x1b[1;5A", "K=0|K=141"},  // Ctrl+Up
      {"\x1b[24~", "K=0|K=134"},   // F12
      {"\x1bOP", "K=0|K=59"},      // F1
      {"q", "K=113"},
  };
  size_t seen = 0;
  for (const Step& step : steps) {
    ASSERT_TRUE(child.WaitForKeyMode());
    child.Send(step.typed);
    std::string codes = step.codes;
    size_t start = 0;
    while (start <= codes.size()) {
      size_t bar = codes.find('|', start);
      std::string want = codes.substr(start, bar == std::string::npos ? bar : bar - start) + "\r";
      ASSERT_TRUE(child.WaitFor(want, seen)) << want << " in order: " << child.output();
      seen = child.output().find(want, seen) + want.size();
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
  }
  ASSERT_TRUE(child.WaitFor("MODE=canon+echo")) << child.output();
}

TEST(ConsolePtyTest, KeysTypedBeforeStartUpAreDiscarded) {
  PtyChild child("discard-at-start");
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.WaitFor("WAITING"));
  child.Send("x\r");
  ASSERT_TRUE(child.WaitFor("READY"));
  ASSERT_TRUE(child.WaitForKeyMode());
  child.Send("n");
  ASSERT_TRUE(child.WaitFor("K=")) << child.output();
  EXPECT_NE(child.output().find("K=110"), std::string::npos) << child.output();
}

TEST(ConsolePtyTest, KeyPressedNeverWaitsAndLosesNothing) {
  PtyChild child("key-pressed");
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.WaitFor("FIRST KP=0"));  // nothing typed: answered at once
  child.Send("abc");
  ASSERT_TRUE(child.WaitFor("LAST KP=")) << child.output();
  std::string after = child.OutputFrom("K=");
  EXPECT_NE(after.find("K=97\r\r\nK=98\r\r\nK=99"), std::string::npos) << after;
  EXPECT_NE(after.find("LAST KP=0"), std::string::npos) << after;
}

TEST(ConsolePtyTest, ProgressTextShowsWithoutAFlush) {
  PtyChild child("progress");
  ASSERT_TRUE(child.started());
  EXPECT_TRUE(child.WaitFor("\rscanning two")) << child.output();
}

TEST(ConsolePtyTest, ProgressIsCutToTheWidthAndClearsTheLine) {
  PtyChild child("progress-fit");
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.WaitFor("DONE")) << child.output();
  // Line ends as the terminal shows them (CR CR LF).
  EXPECT_EQ(child.OutputFrom("\r/home/me/"),
            "\r/home/me/proj...ta/report.doc\x1b[K"
            "\rDelete file /home/m...ort.doc\x1b[K"
            "\r\x1b[K\rA LINE\r\r\n"
            "\rshort\x1b[K\rshorter\x1b[K"
            "\r\x1b[K\rDONE\r\r\n");
}

TEST(ConsolePtyTest, TheCopyLineMovesWhileOneLargeFileIsCopied) {
  PtyChild child("copy-meter");
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.WaitFor("DONE")) << child.output();
  std::string out = child.OutputFrom("\r0% - ");
  size_t draws = 0;
  for (size_t at = out.find("big.iso\x1b[K"); at != std::string::npos;
       at = out.find("big.iso\x1b[K", at + 1)) {
    ++draws;
  }
  EXPECT_GE(draws, 4u) << out;
  EXPECT_LE(draws, 12u) << out;  // redrawn for a person, not for every chunk
  EXPECT_NE(out.find(" MiB/s, "), std::string::npos) << out;
  EXPECT_NE(out.find(" left - big.iso"), std::string::npos) << out;
}

TEST(ConsolePtyTest, CtrlCEndsTheProcessAndRestoresTheTerminal) {
  PtyChild child("interrupt");
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.WaitFor("READY"));
  ASSERT_TRUE(child.WaitForKeyMode());
  EXPECT_FALSE(child.Mode().c_lflag & ECHO);
  child.Send("\x03");
  int status = child.Finish();
  ASSERT_TRUE(WIFSIGNALED(status)) << status << " " << child.output();
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(child.output().find("NOT REACHED"), std::string::npos);
  struct termios mode = child.Mode();
  EXPECT_TRUE(mode.c_lflag & ICANON);
  EXPECT_TRUE(mode.c_lflag & ECHO);
}

}  // namespace
}  // namespace kelmot
