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

// The accent stream of a key, fed one character at a time: the nibbles
// 0, {2 x placeholders, accent}..., 0, packed into bytes; a text with no
// accented letter ends in one 0x00 instead.
class AccentStream {
 public:
  void Add(const General97Weight& w) {
    if (w.accent == 0) {
      pending_ += w.placeholders;
      return;
    }
    nibbles_.append(pending_, '\x02');
    nibbles_.push_back(static_cast<char>(w.accent));
    pending_ = 0;
    accented_ = true;
  }
  bool accented() const { return accented_; }
  void AppendTo(std::string* key) {
    if (!accented_) {
      key->push_back('\0');
      return;
    }
    nibbles_.push_back(0);
    if (nibbles_.size() % 2) nibbles_.push_back(0);
    for (size_t i = 0; i < nibbles_.size(); i += 2)
      key->push_back(static_cast<char>((nibbles_[i] << 4) | nibbles_[i + 1]));
  }

 private:
  std::string nibbles_ = std::string(1, '\0');
  size_t pending_ = 0;
  bool accented_ = false;
};

// What a key holds after its weights (see AccentStream), for a text
// already cut to 255 characters and stripped of trailing blanks.
void AppendKeyEnd(std::string_view text, std::string* key) {
  AccentStream accents;
  for (unsigned char c : text) accents.Add(kGeneral97Weights[c]);
  accents.AppendTo(key);
}

std::string_view KeyedText(std::string_view cp_bytes) {
  return TrimTrailingBlanks(cp_bytes.substr(0, kMaxTextChars));
}

}  // namespace

std::string General97Key(std::string_view cp_bytes) {
  std::string key;
  AppendGeneral97Key(cp_bytes, &key);
  return key;
}

void AppendGeneral97Key(std::string_view cp_bytes, std::string* key_out) {
  std::string_view text = KeyedText(cp_bytes);
  std::string& key = *key_out;
  AccentStream accents;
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
    accents.Add(w);
  }
  key.resize(end);
  accents.AppendTo(&key);
}

void AppendGeneral97Primaries(std::string_view cp_bytes, std::string* out) {
  for (unsigned char c : KeyedText(cp_bytes)) {
    const General97Weight& w = kGeneral97Weights[c];
    out->append(reinterpret_cast<const char*>(w.weight), w.count);
  }
}

namespace {

int Sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

// A text's primary weights one byte at a time, as its key has them. Every
// weight is at least kMinWeight and every key goes on after its weights
// with a byte below it (0x00, or the accent stream's first nibbles 0 and
// 2..A), so the weights alone decide wherever they differ or one text's
// run out first.
class Weights {
 public:
  static constexpr unsigned char kMinWeight = 0x10;
  explicit Weights(std::string_view cp_bytes) : text_(KeyedText(cp_bytes)) {}
  // The next weight byte; false at the end of the weights.
  bool Next(unsigned char* out) {
    while (half_ == 0 || half_ > count_) {
      if (i_ >= text_.size()) return false;
      const General97Weight& w = kGeneral97Weights[static_cast<unsigned char>(text_[i_++])];
      current_ = &w;
      count_ = w.count;
      half_ = 1;
      accented_ |= w.accent != 0;
    }
    *out = current_->weight[half_++ - 1];
    return true;
  }
  // Whether a character read so far has an accent (at the end: whether the
  // key has an accent stream instead of one 0x00).
  bool accented() const { return accented_; }
  // What the key holds after the weights (read to their end first).
  void AppendKeyEnd(std::string* out) const { jet::AppendKeyEnd(text_, out); }

 private:
  std::string_view text_;
  size_t i_ = 0;
  const General97Weight* current_ = nullptr;
  unsigned half_ = 0, count_ = 0;
  bool accented_ = false;
};

}  // namespace

// Equality and order are those of the keys: two texts are equal exactly when
// an index would file them under the same key, so "abc", "ABC" and "abc  "
// are equal while "abc" and "àbc" are not.
int CompareText(std::string_view a_cp, std::string_view b_cp) {
  Weights a(a_cp), b(b_cp);
  for (;;) {
    unsigned char x = 0, y = 0;
    const bool has_x = a.Next(&x), has_y = b.Next(&y);
    if (has_x && has_y) {
      if (x != y) return x < y ? -1 : 1;
      continue;
    }
    if (has_x != has_y) return has_x ? 1 : -1;  // the other's key goes on below kMinWeight
    break;
  }
  if (!a.accented() && !b.accented()) return 0;  // both end in one 0x00
  // Equal weights: the accent streams decide, and only they are built.
  std::string end_a, end_b;
  a.AppendKeyEnd(&end_a);
  b.AppendKeyEnd(&end_b);
  return Sign(end_a.compare(end_b));
}

int CompareTextWithKey(std::string_view cp_bytes, std::string_view key) {
  Weights a(cp_bytes);
  size_t pos = 0;
  unsigned char x = 0;
  while (a.Next(&x)) {
    if (pos == key.size()) return 1;
    const auto y = static_cast<unsigned char>(key[pos++]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.accented()) {  // the key's weights tie with the text's: its accents decide
    std::string end;
    a.AppendKeyEnd(&end);
    return Sign(std::string_view(end).compare(key.substr(pos)));
  }
  // The text's key ends here in 0x00.
  if (pos == key.size()) return 1;
  if (key[pos] != '\0') return -1;
  return pos + 1 == key.size() ? 0 : -1;
}

}  // namespace jet
