// The key records of the Windows console turned into the PC key codes that the
// program's questions expect. Pure code: the console itself is read elsewhere.
//
// The console reports every key twice, a record for its press and one for its
// release. A key answers when it is released, so holding it down does not
// answer early and auto-repeat gives one answer. The modifier and lock keys
// answer nothing, and neither does a release whose press was never read (a key
// pressed before the program started, such as the Enter that started it).
#ifndef KELMOT_CONSOLE_KEY_RECORD_H_
#define KELMOT_CONSOLE_KEY_RECORD_H_

#include <cstdint>
#include <vector>

namespace kelmot {

// The fields of one console key record that decide its answer.
struct KeyRecord {
  bool down = false;   // a press (true) or a release
  uint16_t scan = 0;   // the key's scan code
  uint8_t ch = 0;      // the character it types, one byte; 0 for none
  uint32_t state = 0;  // the control-key state: Alt 0x01|0x02, Ctrl 0x04|0x08, Shift 0x10
};

// What a record that answers gives: `code`, and when that is 0 the second code
// that the next key read returns.
struct KeyAnswer {
  uint8_t code = 0;
  uint8_t second = 0;
};

// Follows the key records of one console input in the order they are read.
class KeyRecordReader {
 public:
  KeyRecordReader();

  // Takes the next record read from the console. True when it answers a key
  // wait, with the answer in *answer; false when the wait goes on.
  bool Take(const KeyRecord& record, KeyAnswer* answer);

  // Forgets every key seen down: their releases then answer nothing. Used when
  // the console's input is discarded.
  void Reset();

 private:
  std::vector<bool> down_;  // per scan code: its press was read, its release not yet
};

}  // namespace kelmot

#endif  // KELMOT_CONSOLE_KEY_RECORD_H_
