/*
 * Checks the key record reader by feeding it hand-built press and release records and comparing
 * what comes out. Small builders make the records, and Answers runs a list through a reader and
 * renders the result as text, so that a table row can state a whole sequence and its outcome in
 * one line. A second test drives a reader directly, because it has to call Reset between two
 * records.
 */
#include "console/key_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelmot {
namespace {

constexpr uint32_t kLeftAlt = 0x02;
constexpr uint32_t kRightAlt = 0x01;
constexpr uint32_t kLeftCtrl = 0x08;
constexpr uint32_t kShift = 0x10;
constexpr uint32_t kNumLockOn = 0x20;  // a lock state, not a modifier

KeyRecord Down(uint16_t scan, uint8_t ch = 0, uint32_t state = 0) {
  return {true, scan, ch, state};
}
KeyRecord Up(uint16_t scan, uint8_t ch = 0, uint32_t state = 0) {
  return {false, scan, ch, state};
}
// A key pressed and released with the same character and state.
std::vector<KeyRecord> Key(uint16_t scan, uint8_t ch, uint32_t state = 0) {
  return {Down(scan, ch, state), Up(scan, ch, state)};
}

// The answers, in order, that a run of records gives: "c" for a code, "0:n"
// for an extended key and its second code.
std::string Answers(const std::vector<KeyRecord>& records) {
  // A new reader for each run, so a press left without its release in one table row cannot make a
  // release in a later row answer.
  KeyRecordReader reader;
  std::string out;
  for (const KeyRecord& record : records) {
    KeyAnswer answer;
    if (!reader.Take(record, &answer)) continue;
    if (!out.empty()) out += ' ';
    // An ordinary code drops its second code here, so the table does not check that it is 0.
    out += answer.code != 0 ? std::to_string(answer.code) : "0:" + std::to_string(answer.second);
  }
  return out;
}

std::vector<KeyRecord> Join(std::initializer_list<std::vector<KeyRecord>> parts) {
  std::vector<KeyRecord> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(KeyRecordTest, Table) {
  struct Case {
    const char* what;
    std::vector<KeyRecord> records;
    std::string answers;
  };
  // The row with scan code 256 + 29 = 285 guards the width of the modifier check: cut to its low
  // byte the code would be 29, which is Ctrl, and the key would be skipped. The Shift+Tab row
  // passes character 9 and still expects 0, since the character gives way to the extended form.
  const Case cases[] = {
      {"a key answers on its release", {Down(21, 'y')}, ""},
      {"its character", Key(21, 'y'), "121"},
      {"auto-repeat gives one answer",
       {Down(21, 'y'), Down(21, 'y'), Down(21, 'y'), Up(21, 'y')},
       "121"},
      {"a burst keeps its order", Join({Key(21, 'y'), Key(49, 'n')}), "121 110"},
      {"keys released in another order",
       {Down(21, 'y'), Down(49, 'n'), Up(49, 'n'), Up(21, 'y')},
       "110 121"},
      {"a release whose press was not read answers nothing", {Up(28, 13), Up(21, 'y')}, ""},
      {"modifier and lock keys answer nothing",
       Join({Key(29, 0, kLeftCtrl), Key(42, 0, kShift), Key(54, 0, kShift), Key(56, 0, kLeftAlt),
             Key(58, 0), Key(69, 0, kNumLockOn), Key(70, 0)}),
       ""},
      {"Shift then a letter",
       {Down(42, 0, kShift), Down(21, 'Y', kShift), Up(21, 'Y', kShift), Up(42, 0)},
       "89"},
      {"a lock state is no modifier", Key(21, 'y', kNumLockOn), "121"},
      {"scan codes above 255 are never skipped", Key(256 + 29, 'x'), "120"},
      {"Enter", Key(28, 13), "13"},
      {"Esc", Key(1, 27), "27"},
      // Extended keys: 0, then the second code.
      {"Up", Key(72, 0), "0:72"},
      {"F1", Key(59, 0), "0:59"},
      {"End reads as O", Key(79, 0), "0:79"},
      {"Ins reads as R", Key(82, 0), "0:82"},
      {"F11 alone", Key(87, 0), "0:133"},
      {"Shift+F6 reads as Y", Key(64, 0, kShift), "0:89"},
      {"Shift+Tab", Key(15, 9, kShift), "0:15"},
      {"Shift+Esc", Key(1, 0, kShift), "27"},
      {"Ctrl+F1", Key(59, 0, kLeftCtrl), "0:94"},
      {"Ctrl+6", Key(7, 0, kLeftCtrl), "30"},
      {"Ctrl+-", Key(12, 0, kLeftCtrl), "31"},
      {"Ctrl+letter keeps the console's character", Key(46, 3, kLeftCtrl), "3"},
      {"Ctrl+Shift+Esc is not Shift's rule", Key(1, 0, kLeftCtrl | kShift), "0:1"},
      // With Alt every key gives 0, with its own second code.
      {"Alt+X", Key(45, 'x', kLeftAlt), "0:45"},
      {"Alt+F8 reads as o", Key(66, 0, kRightAlt), "0:111"},
      {"Alt+1", Key(2, '1', kLeftAlt), "0:120"},
      {"Alt+Shift+letter", Key(21, 'Y', kLeftAlt | kShift), "0:21"},
  };
  // The row's description is printed on a mismatch, and EXPECT lets the remaining rows run.
  for (const Case& c : cases) EXPECT_EQ(Answers(c.records), c.answers) << c.what;
}

// The release of 21 must find its flag cleared by Reset, while 49, pressed afterwards, must still
// answer, which shows that the reader stays usable.
TEST(KeyRecordTest, ResetForgetsKeysHeldDown) {
  KeyRecordReader reader;
  KeyAnswer answer;
  EXPECT_FALSE(reader.Take(Down(21, 'y'), &answer));
  reader.Reset();
  EXPECT_FALSE(reader.Take(Up(21, 'y'), &answer));
  EXPECT_FALSE(reader.Take(Down(49, 'n'), &answer));
  // ASSERT stops the test here if nothing was answered, as the code compared next would then not
  // come from this release.
  ASSERT_TRUE(reader.Take(Up(49, 'n'), &answer));
  EXPECT_EQ(answer.code, 'n');
}

}  // namespace
}  // namespace kelmot
