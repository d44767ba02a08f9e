/*
 * Turns bytes into upper-case hex pairs with single spaces between them: 0x0A, 0xFF becomes "0A
 * FF".
 */
#include "tests/db/support/hex.h"

namespace testing_hex {

std::string Hex(std::string_view bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

}  // namespace testing_hex
