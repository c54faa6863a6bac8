/*
 * Keeps one flag per scan code: a press sets it, and a release answers only if it finds the flag
 * set, then clears it. Records must therefore arrive in reading order. An answer of 0 gets its
 * second code from TranslateKey.
 */
#include "console/key_record.h"

#include "console/console.h"

namespace kelmot {

namespace {

// Ctrl, left Shift, right Shift, Alt, Caps Lock, Num Lock, Scroll Lock.
bool IsModifierOrLock(uint16_t scan) {
  switch (scan) {
    case 29:
    case 42:
    case 54:
    case 56:
    case 58:
    case 69:
    case 70:
      return true;
    default:
      return false;
  }
}

constexpr uint32_t kAltHeld = 0x01 | 0x02;
constexpr uint32_t kCtrlHeld = 0x04 | 0x08;
constexpr uint32_t kShiftHeld = 0x10;

}  // namespace

// One flag for each uint16_t value, so indexing by a record's scan code stays in range.
KeyRecordReader::KeyRecordReader() : down_(65536, false) {}

void KeyRecordReader::Reset() {
  down_.assign(down_.size(), false);
}

bool KeyRecordReader::Take(const KeyRecord& record, KeyAnswer* answer) {
  if (record.down) {
    down_[record.scan] = true;
    return false;
  }
  if (IsModifierOrLock(record.scan)) return false;
  if (!down_[record.scan]) return false;
  down_[record.scan] = false;

  uint8_t code = 0;
  if ((record.state & kAltHeld) == 0) {
    code = record.ch;
    // Ctrl is tested first, so Ctrl+Shift+Esc with character 0 stays 0 and does not become 27.
    if (record.state & kCtrlHeld) {
      if (record.scan == 7) code = 30;   // Ctrl+6
      if (record.scan == 12) code = 31;  // Ctrl+-
    } else if (record.state & kShiftHeld) {
      if (record.scan == 1) code = 27;  // Shift+Esc
      if (record.scan == 15) code = 0;  // Shift+Tab
    }
  }
  answer->code = code;
  answer->second = code != 0 ? 0
                             : TranslateKey(static_cast<uint8_t>(record.scan & 0xFF),
                                            static_cast<uint8_t>(record.state & 0xFF));
  return true;
}

}  // namespace kelmot
