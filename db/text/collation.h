// Text order and equality of Jet 3's "General" sort order (collation 1033).
//
// Works on code-page bytes (Windows-1252 in every database we know of), since
// the sort order's weights are defined per code-page byte.
#pragma once

#include <string>
#include <string_view>

namespace jet {

// The key bytes an ascending text index stores for `cp_bytes` after the 0x7F
// flag byte: trailing blanks dropped, one weight run per character, then the
// accent stream or a 0x00 terminator.
std::string General97Key(std::string_view cp_bytes);
// The same key appended to *key (index keys are built column by column).
void AppendGeneral97Key(std::string_view cp_bytes, std::string* key);

// The primary weights of General97Key(cp_bytes): the key without its accent
// stream or terminator. The key of every text that begins with cp_bytes
// begins with them (the blanks a longer text keeps are dropped here, as are
// characters past the 255th), which makes them a Like prefix's index range.
void AppendGeneral97Primaries(std::string_view cp_bytes, std::string* out);

// Jet's text comparison: letter case and trailing blanks ignored, accents
// significant. Defined as the order of the General97Key()s, so two texts are
// equal exactly when an index files them under the same key. Returns -1, 0, 1.
// Keys are built only when the primary weights of both are equal and one
// has an accent: elsewhere the weights, compared as they come, decide.
int CompareText(std::string_view a_cp, std::string_view b_cp);

// The sign of General97Key(cp_bytes).compare(key), the key built only where
// the primary weights leave the order open (see CompareText).
int CompareTextWithKey(std::string_view cp_bytes, std::string_view key);

inline bool TextEquals(std::string_view a_cp, std::string_view b_cp) {
  return CompareText(a_cp, b_cp) == 0;
}

}  // namespace jet
