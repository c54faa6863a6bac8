#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands/commands.h"

namespace kelmot {

// Integers below 10^15 print as plain digits; larger ones in the scientific form
// of the general format with 15 significant digits: the first digit, the
// locale's decimal separator and the remaining digits without trailing zeros,
// then "E" and the exponent (1E15, 1.5E15, -2.25E18).
std::string FormatGeneral15(int64_t value) {
  constexpr int64_t kLimit = 1000000000000000LL;
  if (value > -kLimit && value < kLimit) return std::to_string(value);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14Le", static_cast<long double>(value));
  std::string text(buf);
  size_t e = text.find('e');
  std::string mantissa = text.substr(0, e);
  int exponent = std::atoi(text.c_str() + e + 1);
  // The separator is whatever the locale printed after the first digit.
  size_t first_digit = mantissa[0] == '-' ? 1 : 0;
  std::string head = mantissa.substr(0, first_digit + 1);
  std::string separator;
  std::string digits;
  if (mantissa.size() > first_digit + 1) {
    size_t sep_end = first_digit + 1;
    while (sep_end < mantissa.size() && (mantissa[sep_end] < '0' || mantissa[sep_end] > '9')) {
      ++sep_end;
    }
    separator = mantissa.substr(first_digit + 1, sep_end - first_digit - 1);
    digits = mantissa.substr(sep_end);
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  std::string out = head;
  if (!digits.empty()) out += separator + digits;
  return out + "E" + std::to_string(exponent);
}

}  // namespace kelmot
