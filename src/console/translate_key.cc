// The second code of an extended key, as the PC keyboard BIOS reports it.
#include "console/console.h"
#include "console/key_decode.h"

namespace kelmot {

// Alt is tested before Ctrl and Ctrl before Shift, and every branch returns, so the first match
// decides when several are held. A scan code with no rule in its branch comes back unchanged.
uint8_t TranslateKey(uint8_t scan, uint8_t state) {
  if (state & (kStateAlt | 0x02)) {
    if (scan >= 2 && scan <= 13) return scan + 118;
    if (scan == 28) return 166;
    if (scan == 53) return 164;
    if (scan >= 59 && scan <= 68) return scan + 45;
    // The gaps 74, 76 and 78 keep their own code here, while 71 becomes 151.
    switch (scan) {
      case 71:
      case 72:
      case 73:
      case 75:
      case 77:
      case 79:
      case 80:
      case 81:
      case 82:
      case 83:
        return scan + 80;
      case 87:
      case 88:
        return scan + 52;
      default:
        return scan;
    }
  }
  if (state & (kStateCtrl | 0x08)) {
    static constexpr uint8_t kCtrlPad[13] = {119, 141, 132, 142, 115, 143, 116,
                                             78,  117, 145, 118, 146, 147};
    if (scan == 15) return 148;
    if (scan == 53) return 149;
    if (scan == 55) return 150;
    if (scan >= 59 && scan <= 68) return scan + 35;
    // The range check keeps the index within the 13 entries: scan 75 reads entry 4, 115.
    if (scan >= 71 && scan <= 83) return kCtrlPad[scan - 71];
    if (scan == 87 || scan == 88) return scan + 50;
    return scan;
  }
  if (state & kStateShift) {
    if (scan >= 59 && scan <= 68) return scan + 25;
    if (scan == 87 || scan == 88) return scan + 48;
    return scan;
  }
  if (scan == 87 || scan == 88) return scan + 46;
  return scan;
}

}  // namespace kelmot
