// Turning the bytes a terminal sends into the PC key codes the program's
// questions expect. Pure functions: no input is read here.
#ifndef KELMOT_CONSOLE_KEY_DECODE_H_
#define KELMOT_CONSOLE_KEY_DECODE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelmot {

// Control-key state bits, as the Windows console reports them.
constexpr uint8_t kStateAlt = 0x01;
constexpr uint8_t kStateCtrl = 0x04;
constexpr uint8_t kStateShift = 0x10;

struct DecodedKey {
  enum Kind {
    kIncomplete,  // the bytes may be the start of a sequence: wait for more
    kChar,        // one character code: `code`
    kExtended,    // an extended key: 0, then TranslateKey(scan, state)
    kIgnored,     // a sequence that stands for no key: drop `length` bytes
  };
  Kind kind = kIncomplete;
  size_t length = 0;  // bytes taken from the input
  uint8_t code = 0;
  uint8_t scan = 0;
  uint8_t state = 0;
};

// Decodes the first key of `input` (not empty). `complete` is true when no more
// bytes are coming soon, so that a lone Esc is the Esc key.
DecodedKey DecodeKey(std::string_view input, bool complete);

// The PC scan code of the key that types ASCII character `c` (letters in either
// case, digits, punctuation, Enter, Tab, Backspace, Space); 0 when there is none.
uint8_t ScanCodeOfChar(uint8_t c);

}  // namespace kelmot

#endif  // KELMOT_CONSOLE_KEY_DECODE_H_
