// Key input when standard input is a POSIX pipe or file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "console/console.h"

namespace kelmot {
namespace {

// Standard input from a pipe or a file: no key is ever "pressed", CR and LF are
// skipped, and the end of input answers Esc.
class PipeInputTest : public ::testing::Test {
 protected:
  void SetUp() override { SetConsoleCaptureForTest(&out_); }
  void Feed(const std::string& bytes) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fds[1]);
    saved_stdin_ = dup(STDIN_FILENO);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    ConsoleSetup();
  }
  void TearDown() override {
    if (saved_stdin_ >= 0) {
      dup2(saved_stdin_, STDIN_FILENO);
      close(saved_stdin_);
    }
    ConsoleSetup();
    SetConsoleCaptureForTest(nullptr);
  }
  int saved_stdin_ = -1;
  std::string out_;
};

TEST_F(PipeInputTest, ReadsBytesSkippingLineEndsThenEsc) {
  Feed("y\r\nn\n\nq");
  EXPECT_FALSE(KeyPressed());
  EXPECT_EQ(ReadKey(), 'y');
  EXPECT_EQ(ReadKey(), 'n');
  EXPECT_EQ(ReadKey(), 'q');
  EXPECT_EQ(ReadKey(), 27);
  EXPECT_EQ(ReadKey(), 27);
}

TEST_F(PipeInputTest, QuestionsTakeOneLineEach) {
  Feed("y\nn\n");
  EXPECT_EQ(AskKey("first"), 'Y');
  EXPECT_EQ(AskKey("second"), 'N');
  EXPECT_EQ(AskKey("third"), 27);
  EXPECT_EQ(out_, "first\r\nsecond\r\nthird\r\n");
}

TEST_F(PipeInputTest, EmptyInputAnswersEsc) {
  Feed("");
  EXPECT_EQ(AskKey("Apply changes? (y/n)"), 27);
}

}  // namespace
}  // namespace kelmot
