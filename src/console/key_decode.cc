// Terminals send extended keys as escape sequences (xterm, VT220 and the Linux
// console forms); the questions expect the PC form instead.
#include "console/key_decode.h"

namespace kelmot {

namespace {

constexpr uint8_t kEsc = 27;

DecodedKey Char(uint8_t code, size_t length) {
  DecodedKey key;
  key.kind = DecodedKey::kChar;
  key.code = code;
  key.length = length;
  return key;
}

DecodedKey Extended(uint8_t scan, uint8_t state, size_t length) {
  DecodedKey key;
  key.kind = DecodedKey::kExtended;
  key.scan = scan;
  key.state = state;
  key.length = length;
  return key;
}

DecodedKey Ignored(size_t length) {
  DecodedKey key;
  key.kind = DecodedKey::kIgnored;
  key.length = length;
  return key;
}

DecodedKey Incomplete() {
  return DecodedKey{};
}

// xterm's modifier parameter: 1 + (Shift 1 | Alt 2 | Ctrl 4 | Meta 8).
uint8_t ModifierState(int parameter) {
  if (parameter < 2) return 0;
  int bits = parameter - 1;
  uint8_t state = 0;
  if (bits & 1) state |= kStateShift;
  if (bits & (2 | 8)) state |= kStateAlt;
  if (bits & 4) state |= kStateCtrl;
  return state;
}

// The scan code of a cursor-block or function key named by a final letter
// (CSI A, SS3 P and the like); 0 for none.
uint8_t ScanOfFinal(char final) {
  switch (final) {
    case 'A':
      return 72;  // Up
    case 'B':
      return 80;  // Down
    case 'C':
      return 77;  // Right
    case 'D':
      return 75;  // Left
    case 'E':
      return 76;  // keypad 5
    case 'H':
      return 71;  // Home
    case 'F':
      return 79;  // End
    case 'P':
      return 59;  // F1
    case 'Q':
      return 60;  // F2
    case 'R':
      return 61;  // F3
    case 'S':
      return 62;  // F4
    default:
      return 0;
  }
}

// The scan code of a VT220 "CSI n ~" key; 0 for none.
uint8_t ScanOfTilde(int n) {
  switch (n) {
    case 1:
    case 7:
      return 71;  // Home
    case 2:
      return 82;  // Ins
    case 3:
      return 83;  // Del
    case 4:
    case 8:
      return 79;  // End
    case 5:
      return 73;  // PgUp
    case 6:
      return 81;  // PgDn
    case 11:
      return 59;  // F1
    case 12:
      return 60;
    case 13:
      return 61;
    case 14:
      return 62;
    case 15:
      return 63;  // F5
    case 17:
      return 64;  // F6
    case 18:
      return 65;
    case 19:
      return 66;
    case 20:
      return 67;
    case 21:
      return 68;  // F10
    case 23:
      return 87;  // F11
    case 24:
      return 88;  // F12
    default:
      return 0;
  }
}

// Splits "n;m" into its first two numbers (1 when empty); false when the text
// holds anything but digits and semicolons.
bool ReadParameters(std::string_view text, int* first, int* second) {
  int values[2] = {0, 0};
  bool given[2] = {false, false};
  int index = 0;
  for (char c : text) {
    if (c == ';') {
      ++index;
      continue;
    }
    if (c < '0' || c > '9') return false;
    if (index < 2) {
      if (values[index] < 10000) values[index] = values[index] * 10 + (c - '0');
      given[index] = true;
    }
  }
  *first = given[0] ? values[0] : 1;
  *second = given[1] ? values[1] : 1;
  return true;
}

// ESC [ ... : the CSI forms, and the Linux console's ESC [ [ A..E for F1..F5.
DecodedKey DecodeCsi(std::string_view in, bool complete) {
  if (in.size() == 2) return complete ? Extended(ScanCodeOfChar('['), kStateAlt, 2) : Incomplete();
  if (in[2] == '[') {
    if (in.size() == 3) return complete ? Ignored(3) : Incomplete();
    char c = in[3];
    if (c >= 'A' && c <= 'E') return Extended(static_cast<uint8_t>(59 + (c - 'A')), 0, 4);
    return Ignored(4);
  }
  size_t p = 2;
  while (p < in.size() && in[p] >= 0x30 && in[p] <= 0x3F) ++p;
  size_t params_end = p;
  while (p < in.size() && in[p] >= 0x20 && in[p] <= 0x2F) ++p;
  if (p == in.size()) return complete ? Ignored(p) : Incomplete();
  char final = in[p];
  if (final < 0x40 || final > 0x7E) return Ignored(p);  // not a sequence after all
  size_t length = p + 1;
  if (params_end != p) return Ignored(length);  // intermediate bytes: no key of ours
  int first = 1;
  int second = 1;
  if (!ReadParameters(in.substr(2, params_end - 2), &first, &second)) return Ignored(length);
  uint8_t state = ModifierState(second);
  if (final == '~') {
    uint8_t scan = ScanOfTilde(first);
    return scan ? Extended(scan, state, length) : Ignored(length);
  }
  if (final == 'Z') return Extended(15, state | kStateShift, length);  // Shift+Tab
  uint8_t scan = ScanOfFinal(final);
  return scan ? Extended(scan, state, length) : Ignored(length);
}

// ESC O ... : the SS3 forms of application cursor and keypad modes.
DecodedKey DecodeSs3(std::string_view in, bool complete) {
  if (in.size() == 2) return complete ? Extended(ScanCodeOfChar('O'), kStateAlt, 2) : Incomplete();
  size_t p = 2;
  int modifier = 0;
  while (p < in.size() && in[p] >= '0' && in[p] <= '9') {
    if (modifier < 1000) modifier = modifier * 10 + (in[p] - '0');
    ++p;
  }
  if (p == in.size()) return complete ? Ignored(p) : Incomplete();
  char final = in[p];
  if (final == 'M') return Char(13, p + 1);  // keypad Enter
  uint8_t scan = ScanOfFinal(final);
  return scan ? Extended(scan, ModifierState(modifier), p + 1) : Ignored(p + 1);
}

}  // namespace

uint8_t ScanCodeOfChar(uint8_t c) {
  static constexpr const char* kRows[] = {"\0331234567890-=", "\tqwertyuiop[]", "asdfghjkl;'`",
                                          "\\zxcvbnm,./"};
  static constexpr uint8_t kRowStart[] = {1, 15, 30, 43};
  static constexpr const char* kShiftedRows[] = {"\033!@#$%^&*()_+", "\tQWERTYUIOP{}",
                                                 "ASDFGHJKL:\"~", "|ZXCVBNM<>?"};
  if (c == 13 || c == 10) return 28;
  if (c == 8 || c == 127) return 14;
  if (c == ' ') return 57;
  if (c == 0) return 0;
  for (int row = 0; row < 4; ++row) {
    for (int i = 0; kRows[row][i] != '\0'; ++i) {
      if (static_cast<uint8_t>(kRows[row][i]) == c ||
          static_cast<uint8_t>(kShiftedRows[row][i]) == c) {
        return static_cast<uint8_t>(kRowStart[row] + i);
      }
    }
  }
  if (c >= 1 && c <= 26) return ScanCodeOfChar(static_cast<uint8_t>('a' + c - 1));  // Ctrl+letter
  return 0;
}

DecodedKey DecodeKey(std::string_view in, bool complete) {
  uint8_t first = static_cast<uint8_t>(in[0]);
  if (first == 127) return Char(8, 1);  // Backspace, as the PC keyboard gives it
  if (first != kEsc) return Char(first, 1);
  if (in.size() == 1) return complete ? Char(kEsc, 1) : Incomplete();
  uint8_t second = static_cast<uint8_t>(in[1]);
  if (second == '[') return DecodeCsi(in, complete);
  if (second == 'O') return DecodeSs3(in, complete);
  // ESC before an ordinary key is that key with Alt held (the terminal's meta
  // prefix); anything else leaves the Esc on its own.
  uint8_t scan = second == kEsc ? 0 : ScanCodeOfChar(second);
  if (scan != 0) return Extended(scan, kStateAlt, 2);
  return Char(kEsc, 1);
}

}  // namespace kelmot
