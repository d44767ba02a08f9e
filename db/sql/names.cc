#include "db/sql/names.h"

namespace jet::sql {
namespace {

// Reads one code point; malformed bytes stand for themselves.
char32_t NextCodePoint(std::string_view s, size_t* i) {
  unsigned char c = static_cast<unsigned char>(s[(*i)++]);
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  char32_t cp = extra == 0 ? c : (c & (0x3F >> extra));
  for (int k = 0; k < extra; ++k) {
    if (*i >= s.size() || (static_cast<unsigned char>(s[*i]) & 0xC0) != 0x80) return c;
    cp = (cp << 6) | (static_cast<unsigned char>(s[(*i)++]) & 0x3F);
  }
  return cp;
}

// Upper case for ASCII and Latin-1 (the letters of Western code pages).
char32_t FoldCase(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  return c;
}

}  // namespace

bool NamesEqualIgnoringCase(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  // ASCII, byte against byte, until either name has another character.
  while (i < a.size() && j < b.size()) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[j]);
    if ((x | y) >= 0x80) break;
    if (x != y && FoldCase(x) != FoldCase(y)) return false;
    ++i;
    ++j;
  }
  while (i < a.size() && j < b.size())
    if (FoldCase(NextCodePoint(a, &i)) != FoldCase(NextCodePoint(b, &j))) return false;
  return i == a.size() && j == b.size();
}

std::optional<size_t> FindColumn(const std::vector<ColumnInfo>& columns, std::string_view name) {
  for (size_t i = 0; i < columns.size(); ++i)
    if (NamesEqual(columns[i].name, name)) return i;
  return std::nullopt;
}

}  // namespace jet::sql
