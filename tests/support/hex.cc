/*
 * Turns each byte into two hex digits, with a space between bytes.
 */
#include "tests/support/hex.h"

namespace agg::testing {

std::string Hex(std::string_view bytes) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that byte 0xFF gives the indexes 15 and 15, never a negative one.
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

}  // namespace agg::testing
