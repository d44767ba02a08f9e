// Provisional: ASCII case folding only, until the General 97 weights land.
#include "db/collation.h"

#include <algorithm>

namespace jet {
namespace {
std::string_view TrimTrailingBlanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}
}  // namespace

std::string General97Key(std::string_view cp_bytes) {
  std::string key;
  for (unsigned char c : TrimTrailingBlanks(cp_bytes))
    key.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
  key.push_back('\0');
  return key;
}

int CompareText(std::string_view a_cp, std::string_view b_cp) {
  return General97Key(a_cp).compare(General97Key(b_cp));
}

}  // namespace jet
