#include "console/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/key_decode.h"

namespace kelmot {
namespace {

TEST(TranslateKeyTest, Table) {
  struct Case {
    uint8_t scan, state, expected;
  };
  const Case cases[] = {
      // Alt decides first.
      {2, kStateAlt, 120},
      {13, 0x02, 131},
      {28, kStateAlt, 166},
      {53, kStateAlt, 164},
      {59, kStateAlt, 104},
      {68, kStateAlt, 113},
      {71, kStateAlt, 151},
      {83, kStateAlt, 163},
      {74, kStateAlt, 74},
      {87, kStateAlt, 139},
      {88, kStateAlt | kStateCtrl, 140},
      {45, kStateAlt, 45},
      // Ctrl.
      {15, kStateCtrl, 148},
      {53, 0x08, 149},
      {55, kStateCtrl, 150},
      {59, kStateCtrl, 94},
      {68, kStateCtrl, 103},
      {71, kStateCtrl, 119},
      {72, kStateCtrl, 141},
      {73, kStateCtrl, 132},
      {74, kStateCtrl, 142},
      {75, kStateCtrl, 115},
      {76, kStateCtrl, 143},
      {77, kStateCtrl, 116},
      {78, kStateCtrl, 78},
      {79, kStateCtrl, 117},
      {80, kStateCtrl, 145},
      {81, kStateCtrl, 118},
      {82, kStateCtrl, 146},
      {83, kStateCtrl, 147},
      {87, kStateCtrl | kStateShift, 137},
      {88, kStateCtrl, 138},
      {2, kStateCtrl, 2},
      // Shift.
      {59, kStateShift, 84},
      {64, kStateShift, 89},
      {68, kStateShift, 93},
      {87, kStateShift, 135},
      {88, kStateShift, 136},
      {15, kStateShift, 15},
      // None.
      {87, 0, 133},
      {88, 0, 134},
      {72, 0, 72},
      {59, 0, 59},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TranslateKey(c.scan, c.state), c.expected)
        << "scan " << int(c.scan) << " state " << int(c.state);
  }
}

TEST(DecodeKeyTest, SequencesGiveThePcCodes) {
  struct Case {
    const char* bytes;
    int code;        // -1 for an extended key
    uint8_t second;  // TranslateKey's code for an extended key
    size_t length;
  };
  const Case cases[] = {
      {"y", 'y', 0, 1},
      {"\x7f", 8, 0, 1},
      {"\r", 13, 0, 1},
      {"\x1b[A", -1, 72, 3},
      {"\x1b[B", -1, 80, 3},
      {"\x1b[C", -1, 77, 3},
      {"\x1b[D", -1, 75, 3},
      {"\x1b[H", -1, 71, 3},
      {"\x1b[F", -1, 79, 3},
      {"\x1bOA", -1, 72, 3},
      {"\x1bOH", -1, 71, 3},
      {"\x1b[1~", -1, 71, 4},
      {"\x1b[4~", -1, 79, 4},
      {"\x1b[5~", -1, 73, 4},
      {"\x1b[6~", -1, 81, 4},
      {"\x1b[2~", -1, 82, 4},
      {"\x1b[3~", -1, 83, 4},
      {"\x1bOP", -1, 59, 3},
      {"\x1bOS", -1, 62, 3},
      {"\x1b[11~", -1, 59, 5},
      {"\x1b[15~", -1, 63, 5},
      {"\x1b[17~", -1, 64, 5},
      {"\x1b[21~", -1, 68, 5},
      {"\x1b[23~", -1, 133, 5},
      {"\x1b[24~", -1, 134, 5},
      {"\x1b[[A", -1, 59, 4},  // Linux console F1
      {"\x1b[[E", -1, 63, 4},
      // Modifiers: ;2 Shift, ;3 Alt, ;5 Ctrl.
      {"\x1b[1;5A", -1, 141, 6},
      {"\x1b[1;3A", -1, 152, 6},
      {"\x1b[1;2A", -1, 72, 6},
      {"\x1b[1;2P", -1, 84, 6},
      {"\x1b[17;2~", -1, 89, 7},  // Shift+F6 gives the code of Y
      {"\x1b[24;5~", -1, 138, 7},
      {"\x1b[3;5~", -1, 147, 6},
      {"\x1b[1;7A", -1, 152, 6},  // Ctrl+Alt: Alt decides
      {"\x1b[Z", -1, 15, 3},      // Shift+Tab
      // The meta prefix: Esc before a key is that key with Alt held.
      {"\x1bx", -1, 45, 2},
      {"\x1b"
       "1",
       -1, 120, 2},
      {"\x1b\r", -1, 166, 2},
  };
  for (const Case& c : cases) {
    std::string bytes = std::string(c.bytes) + "zz";  // what follows is not taken
    DecodedKey key = DecodeKey(bytes, false);
    SCOPED_TRACE(std::string("bytes ") + (c.bytes + (c.bytes[0] == 27)));
    EXPECT_EQ(key.length, c.length);
    if (c.code >= 0) {
      EXPECT_EQ(key.kind, DecodedKey::kChar);
      EXPECT_EQ(key.code, c.code);
    } else {
      ASSERT_EQ(key.kind, DecodedKey::kExtended);
      EXPECT_EQ(TranslateKey(key.scan, key.state), c.second);
    }
  }
}

TEST(DecodeKeyTest, LoneEscAndCutSequences) {
  // Esc alone waits for more while more may come, and is the Esc key after.
  EXPECT_EQ(DecodeKey("\x1b", false).kind, DecodedKey::kIncomplete);
  DecodedKey esc = DecodeKey("\x1b", true);
  EXPECT_EQ(esc.kind, DecodedKey::kChar);
  EXPECT_EQ(esc.code, 27);
  // Esc Esc: the first is a key of its own.
  DecodedKey twice = DecodeKey("\x1b\x1b[A", false);
  EXPECT_EQ(twice.kind, DecodedKey::kChar);
  EXPECT_EQ(twice.length, 1u);
  // A sequence cut short waits; when nothing more comes it is dropped.
  EXPECT_EQ(DecodeKey("\x1b[1;5", false).kind, DecodedKey::kIncomplete);
  DecodedKey cut = DecodeKey("\x1b[1;5", true);
  EXPECT_EQ(cut.kind, DecodedKey::kIgnored);
  EXPECT_EQ(cut.length, 5u);
  // Sequences that are no key are dropped whole (a focus report, a mouse report).
  EXPECT_EQ(DecodeKey("\x1b[I", false).kind, DecodedKey::kIgnored);
  DecodedKey mouse = DecodeKey("\x1b[<0;12;5M y", false);
  EXPECT_EQ(mouse.kind, DecodedKey::kIgnored);
  EXPECT_EQ(mouse.length, 10u);
  EXPECT_EQ(DecodeKey("\x1b[99~", false).kind, DecodedKey::kIgnored);
  // A non-ASCII byte after Esc is not an Alt key: Esc stands alone.
  DecodedKey alone = DecodeKey("\x1b\xc3\xa4", false);
  EXPECT_EQ(alone.kind, DecodedKey::kChar);
  EXPECT_EQ(alone.length, 1u);
}

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { SetConsoleCaptureForTest(&out_); }
  void TearDown() override {
    SetConsoleCaptureForTest(nullptr);
    ClearScriptedKeysForTest();
  }
  std::string out_;
};

TEST_F(ConsoleTest, LinesEndWithCrLfAndProgressHasNoLineEnd) {
  ConsoleWriteLine("one");
  ConsoleProgress("\rscan a");
  ConsoleProgress("\rscan b");
  ConsoleWrite("x");
  ConsoleWriteLine("");
  EXPECT_EQ(out_, "one\r\n\rscan a\rscan bx\r\n");
}

TEST_F(ConsoleTest, AskKeyPrintsTheQuestionAndUpperCasesTheAnswer) {
  struct Case {
    std::string keys;
    uint8_t expected;
  };
  const Case cases[] = {{"y", 'Y'}, {"N", 'N'},     {"", 27},
                        {"1", '1'}, {"\xe4", 0xe4}, {std::string("\0O", 2), 0}};
  for (const Case& c : cases) {
    out_.clear();
    SetScriptedKeysForTest(c.keys);
    EXPECT_EQ(AskKey("Apply changes? (y/n)"), c.expected) << c.keys;
    EXPECT_EQ(out_, "Apply changes? (y/n)\r\n");
  }
}

TEST_F(ConsoleTest, ScriptedKeysAnswerInOrderThenEsc) {
  SetScriptedKeysForTest("ab");
  EXPECT_FALSE(KeyPressed());
  EXPECT_EQ(ReadKey(), 'a');
  EXPECT_EQ(ReadKey(), 'b');
  EXPECT_EQ(ReadKey(), 27);
  EXPECT_EQ(ReadKey(), 27);
}

}  // namespace
}  // namespace kelmot
