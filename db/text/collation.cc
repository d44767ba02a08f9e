// General 97 text keys. The weight table is the one fitted to the keys Access
// 97 wrote into the fixture databases (db/general97_weights.cc); the rules
// around it come from the same keys:
//  - trailing 0x20 dropped, at most 255 characters (every stored Text value);
//  - a text with no accented letter ends in one 0x00;
//  - otherwise a nibble stream 0, {2 x placeholders, accent}..., 0, padded to
//    a byte. Expansions (ß, Æ, Œ) count their letters as placeholders: nwind's
//    "Plutzer Lebensmittelgroßmärkte AG" needs 11 of them, not 9;
//  - NUL weighs 0x10 like the other control characters (nwind's MSysModules2
//    "Lock\0" key), it is not ignored.
#include "db/text/collation.h"

#include "db/text/general97_weights.h"

namespace jet {
namespace {

constexpr size_t kMaxTextChars = 255;

std::string_view TrimTrailingBlanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Packs the accent nibbles (already holding the leading 0) into bytes.
void AppendNibbles(std::string* nibbles, std::string* key) {
  nibbles->push_back(0);
  if (nibbles->size() % 2) nibbles->push_back(0);
  for (size_t i = 0; i < nibbles->size(); i += 2)
    key->push_back(static_cast<char>(((*nibbles)[i] << 4) | (*nibbles)[i + 1]));
}

}  // namespace

std::string General97Key(std::string_view cp_bytes) {
  std::string key;
  AppendGeneral97Key(cp_bytes, &key);
  return key;
}

void AppendGeneral97Key(std::string_view cp_bytes, std::string* key_out) {
  std::string_view text = TrimTrailingBlanks(cp_bytes.substr(0, kMaxTextChars));
  std::string& key = *key_out;
  std::string nibbles(1, '\0');
  bool accented = false;
  size_t pending = 0;
  // Room for two weight bytes a character (the most any has), written in
  // place and trimmed after: keys are built for every row write.
  const size_t start = key.size();
  key.resize(start + 2 * text.size());
  size_t end = start;
  for (unsigned char c : text) {
    const General97Weight& w = kGeneral97Weights[c];
    key[end] = static_cast<char>(w.weight[0]);
    key[end + 1] = static_cast<char>(w.weight[1]);
    end += w.count;
    if (w.accent == 0) {
      pending += w.placeholders;
      continue;
    }
    nibbles.append(pending, '\x02');
    nibbles.push_back(static_cast<char>(w.accent));
    pending = 0;
    accented = true;
  }
  key.resize(end);
  if (accented) {
    AppendNibbles(&nibbles, &key);
  } else {
    key.push_back('\0');
  }
}

// Equality and order are those of the keys: two texts are equal exactly when
// an index would file them under the same key, so "abc", "ABC" and "abc  "
// are equal while "abc" and "àbc" are not.
int CompareText(std::string_view a_cp, std::string_view b_cp) {
  int c = General97Key(a_cp).compare(General97Key(b_cp));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace jet
