/*
 * Builds a UTF-16 key for each UTF-8 name, so that comparing keys as plain strings gives the
 * folder order. NtfsSortKey takes characters one by one from NextChar and passes those below
 * 0x10000 through Upcase. The comparison and the sort both rest on that key, so they cannot
 * disagree.
 */
#include "update/name_order.h"

#include <algorithm>
#include <iterator>

namespace aggiornamento {

namespace {

#include "update/upcase_table.inc"

// The binary search needs kUpcasePairs sorted by the first unit of each pair; a unit without a
// pair is returned unchanged.
char16_t Upcase(char16_t unit) {
  if (unit < 0x80) return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 32) : unit;
  auto it = std::lower_bound(std::begin(kUpcasePairs), std::end(kUpcasePairs), unit,
                             [](const char16_t(&pair)[2], char16_t u) { return pair[0] < u; });
  return it != std::end(kUpcasePairs) && (*it)[0] == unit ? (*it)[1] : unit;
}

// The next character of UTF-8 text at *pos, or -1 (and one byte taken) for
// a byte that does not begin a valid sequence.
long NextChar(std::string_view s, size_t* pos) {
  unsigned char b = static_cast<unsigned char>(s[*pos]);
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || *pos + len > s.size()) return (++*pos, -1);
  // Keeps the payload bits of the lead byte: for C3 A9, C3 & 1F is 3, and the loop makes it (3 <<
  // 6) | 29 = E9.
  long c = len == 1 ? b : b & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    unsigned char t = static_cast<unsigned char>(s[*pos + i]);
    if ((t & 0xC0) != 0x80) return (++*pos, -1);
    c = (c << 6) | (t & 0x3F);
  }
  static constexpr long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  // Overlong forms are refused, such as C0 80, which decodes to 0, below the least value 0x80 for
  // two bytes.
  if (c < kLeast[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return (++*pos, -1);
  *pos += len;
  return c;
}

}  // namespace

std::u16string NtfsSortKey(std::string_view name) {
  std::u16string key;
  key.reserve(name.size());
  for (size_t pos = 0; pos < name.size();) {
    unsigned char first = static_cast<unsigned char>(name[pos]);
    long c = NextChar(name, &pos);
    if (c < 0) {
      key.push_back(static_cast<char16_t>(0xDC00 + first));
    } else if (c >= 0x10000) {  // a surrogate pair, which upper-casing leaves alone
      // U+1F600 leaves 0xF600 after the subtraction, giving D83D and DE00.
      key.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      key.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      key.push_back(Upcase(static_cast<char16_t>(c)));
    }
  }
  return key;
}

bool NtfsNameLess(std::string_view a, std::string_view b) {
  return NtfsSortKey(a) < NtfsSortKey(b);
}

void SortInNtfsOrder(std::vector<std::string>* names) {
  std::vector<std::pair<std::u16string, std::string>> keyed;
  keyed.reserve(names->size());
  // std::move here is only a cast; the name is moved when the pair is built, after its key has
  // been computed.
  for (std::string& n : *names) keyed.emplace_back(NtfsSortKey(n), std::move(n));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  names->clear();
  for (auto& k : keyed) names->push_back(std::move(k.second));
}

}  // namespace aggiornamento
