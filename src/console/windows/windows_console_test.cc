#include "console/windows/windows_console.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "console/console.h"
#include "console/console_os.h"
#include "platform/platform.h"

namespace kelmot {
namespace {

// An anonymous pipe, large enough that no write in these tests waits.
struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  Pipe() { EXPECT_TRUE(CreatePipe(&read, &write, nullptr, 1 << 20)); }
  ~Pipe() {
    CloseWrite();
    if (read != nullptr) CloseHandle(read);
  }
  void CloseWrite() {
    if (write != nullptr) CloseHandle(write);
    write = nullptr;
  }
  std::string ReadAll() {
    CloseWrite();
    std::string all;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(read, buffer, sizeof buffer, &n, nullptr) && n > 0) all.append(buffer, n);
    return all;
  }
};

// Standard input or output replaced by a pipe for one test.
class StdHandleScope {
 public:
  StdHandleScope(DWORD which, HANDLE handle) : which_(which), saved_(GetStdHandle(which)) {
    SetStdHandle(which, handle);
    ConsoleSetup();
  }
  ~StdHandleScope() {
    SetStdHandle(which_, saved_);
    ConsoleSetup();
  }

 private:
  DWORD which_;
  HANDLE saved_;
};

// Standard input from a pipe or a file: answers are read byte by byte as on
// POSIX, CR and LF skipped, and the end of input answers Esc.
TEST(WindowsConsoleInputTest, RedirectedInputAnswersByteByByte) {
  Pipe pipe;
  const std::string keys = "y\r\nn\n\nq";
  DWORD written = 0;
  ASSERT_TRUE(
      WriteFile(pipe.write, keys.data(), static_cast<DWORD>(keys.size()), &written, nullptr));
  pipe.CloseWrite();
  StdHandleScope scope(STD_INPUT_HANDLE, pipe.read);
  EXPECT_FALSE(KeyPressed());
  EXPECT_EQ(ReadKey(), 'y');
  EXPECT_EQ(ReadKey(), 'n');
  EXPECT_EQ(ReadKey(), 'q');
  EXPECT_EQ(ReadKey(), 27);
  EXPECT_EQ(ReadKey(), 27);
}

TEST(WindowsConsoleInputTest, NoStandardInputAnswersEsc) {
  StdHandleScope scope(STD_INPUT_HANDLE, nullptr);
  EXPECT_FALSE(KeyPressed());
  EXPECT_EQ(ReadKey(), 27);
}

// Lines leave as they are written: CR LF once, never CR CR LF, and a large
// write arrives whole.
TEST(WindowsConsoleOutputTest, BytesReachStandardOutputUnchanged) {
  Pipe pipe;
  std::string big;
  for (int i = 0; i < 5000; ++i) big += "line " + std::to_string(i) + "\r\n";
  {
    StdHandleScope scope(STD_OUTPUT_HANDLE, pipe.write);
    EXPECT_FALSE(OsOutputIsTerminal());
    OsWriteOutput("one\r\ntwo\n");
    OsWriteOutput(big);
  }
  EXPECT_EQ(pipe.ReadAll(), "one\r\ntwo\n" + big);
}

TEST(WindowsToOemTest, Utf8BecomesTheConsoleCodePage) {
  struct Case {
    std::string text;
    unsigned code_page;
    std::string shown;
  };
  const Case cases[] = {
      {"", 437, ""},
      {"plain.txt", 437, "plain.txt"},
      {"\xC3\x84rger.txt", 437, "\x8Erger.txt"},  // Ä
      {"caf\xC3\xA9", 850, "caf\x82"},            // é
      {"caf\xC3\xA9", 1252, "caf\xE9"},           // é in the ANSI code page
      {"\xE2\x82\xAC 5", 437, "? 5"},             // € is not in 437
      {"\xE6\x97\xA5.txt", 850, "?.txt"},         // 日
      {"stra\xC3\x9F"
       "e",
       65001,
       "stra\xC3\x9F"
       "e"},                                 // a UTF-8 console
      {"bad \xFF byte", 437, "bad ? byte"},  // not UTF-8
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToCodePage(c.text, c.code_page), c.shown) << c.text << " " << c.code_page;
  }
}

TEST(WindowsToOemTest, ControlCharactersStayEscaped) {
  EXPECT_EQ(ToOem("a\x1b[31mred"), "a\\x1b[31mred");
  EXPECT_EQ(ToOem(std::string("cut\0here", 8)), "cut");
  EXPECT_EQ(ToOem("plain\\name.txt"), "plain\\name.txt");
  // A non-ASCII name comes out in the console's code page.
  EXPECT_EQ(ToOem("\xC3\x84.txt"), Utf8ToCodePage("\xC3\x84.txt", ConsoleOutputCodePage()));
}

}  // namespace
}  // namespace kelmot
