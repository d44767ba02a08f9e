#include "update/win_path.h"

#include <algorithm>
#include <cwctype>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <locale.h>
#include <wctype.h>
#endif

namespace aggiornamento {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Next character of UTF-8 text at *pos. A byte that does not start a valid
// sequence stands for itself, kept apart from real characters.
char32_t NextChar(std::string_view s, size_t* pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b = byte(*pos);
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || *pos + len > s.size()) {
    ++*pos;
    return 0x80000000u | b;
  }
  char32_t c = len == 1 ? b : b & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    unsigned char t = byte(*pos + i);
    if ((t & 0xC0) != 0x80) {
      ++*pos;
      return 0x80000000u | b;
    }
    c = (c << 6) | (t & 0x3F);
  }
  *pos += len;
  return c;
}

char32_t Upper(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  if (c & 0x80000000u) return c;
#ifdef _WIN32
  // The C runtime's towupper folds ASCII only; the system's invariant
  // upper case is Unicode's, as the C.UTF-8 locale's below. Characters
  // beyond the BMP stay as they are.
  if (c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF)) return c;
  wchar_t in = static_cast<wchar_t>(c), out = in;
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, &in, 1, &out, 1, nullptr, nullptr, 0) !=
      1)
    return c;
  return static_cast<char32_t>(out);
#else
  // The C.UTF-8 locale has the full Unicode case table; without it only
  // ASCII letters fold.
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) return c;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8));
#endif
}

std::u32string UpperChars(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) out.push_back(Upper(NextChar(s, &pos)));
  return out;
}

void AddPart(std::string_view part, WindowsPathView* path) {
  if (part.empty() || part == ".") return;
  if (part == "..") {
    if (!path->parts.empty() && path->parts.back() != "..") {
      path->parts.pop_back();
      return;
    }
    if (path->rooted) return;  // above the root is the root
  }
  path->parts.push_back(part);
}

}  // namespace

WindowsPathView ParseWindowsPathView(std::string_view text) {
  WindowsPathView path;
  size_t pos = 0;
  if (text.size() >= 2 && IsDriveLetter(text[0]) && text[1] == ':') {
    path.drive = static_cast<char>(text[0] | 0x20);
    path.rooted = true;
    pos = 2;
  } else if (text.size() >= 2 && IsSeparator(text[0]) && IsSeparator(text[1])) {
    path.unc = true;
    path.rooted = true;
  } else if (!text.empty() && IsSeparator(text[0])) {
    path.rooted = true;
  }
  path.parts.reserve(8);  // the usual depth in one allocation; deeper paths grow
  while (pos <= text.size()) {
    size_t end = pos;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    AddPart(text.substr(pos, end - pos), &path);
    pos = end + 1;
  }
  return path;
}

// Up to the first non-ASCII byte each byte is one character and one key
// byte, so a difference there (or in length, after an ASCII-only name)
// decides without making keys; past it, the keys do.
bool NamesEqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a == b) return true;
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (static_cast<unsigned char>(a[i] | b[i]) >= 0x80) return NameKey(a) == NameKey(b);
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  // The shorter is ASCII and alike so far; any more characters (each at
  // least one key byte) make the longer's key longer.
  return a.size() == b.size();
}

std::string NameKey(std::string_view name) {
  std::string key(name.size(), '\0');
  char* out = key.data();
  unsigned char high = 0;
  for (char c : name) {  // the usual case, without decoding
    high |= static_cast<unsigned char>(c);
    *out++ = AsciiUpper(c);
  }
  if (high < 0x80) return key;
  // ASCII characters as themselves (some letters upper-case to ASCII),
  // others as a marker byte and four bytes: a key, not text.
  key.clear();
  for (char32_t c : UpperChars(name)) {
    if (c < 0x80) {
      key.push_back(static_cast<char>(c));
      continue;
    }
    key.push_back('\xFF');
    for (int shift = 24; shift >= 0; shift -= 8)
      key.push_back(static_cast<char>((c >> shift) & 0xFF));
  }
  return key;
}

bool MatchesWildcard(std::string_view name, std::string_view pattern) {
  // Greedy match with one backtrack point: the last '*' seen. Each '*'
  // replaces the previous backtrack point, so the work is at most
  // name length × pattern length, never exponential.
  std::u32string n = UpperChars(name);
  std::u32string p = UpperChars(pattern);
  size_t i = 0, j = 0, star = std::u32string::npos, resume = 0;
  while (i < n.size()) {
    if (j < p.size() && (p[j] == U'?' || p[j] == n[i])) {
      ++i;
      ++j;
    } else if (j < p.size() && p[j] == U'*') {
      star = j++;
      resume = i;
    } else if (star != std::u32string::npos) {
      j = star + 1;
      i = ++resume;
    } else {
      return false;
    }
  }
  while (j < p.size() && p[j] == U'*') ++j;
  return j == p.size();
}

}  // namespace aggiornamento
