#include "db/sql/like.h"

#include <algorithm>
#include <array>
#include <optional>

#include "db/text/collation.h"

namespace jet::sql {
namespace {

// Each byte's place in the General sort order, for one-character tests:
// `rank` orders them (case-equal letters share a rank); `klass` is the rank
// too, except for characters whose key is empty (the blank), which only
// match themselves.
struct CharOrder {
  std::array<uint16_t, 256> rank{};
  std::array<uint16_t, 256> klass{};
};

const CharOrder& Order() {
  static const CharOrder order = [] {
    CharOrder o;
    std::array<std::string, 256> keys;
    std::array<int, 256> bytes{};
    for (int b = 0; b < 256; ++b) {
      keys[b] = General97Key(std::string(1, static_cast<char>(b)));
      bytes[b] = b;
    }
    // Text order is the order of the keys (CompareText), compared here
    // without building them again for every comparison.
    auto less = [&](int a, int b) { return keys[a] < keys[b]; };
    std::stable_sort(bytes.begin(), bytes.end(), less);
    uint16_t r = 0;
    for (int i = 0; i < 256; ++i) {
      if (i > 0 && less(bytes[i - 1], bytes[i])) ++r;
      o.rank[bytes[i]] = r;
    }
    const std::string empty_key = General97Key("");
    for (int b = 0; b < 256; ++b)
      o.klass[b] = keys[b] == empty_key ? static_cast<uint16_t>(256 + b) : o.rank[b];
    return o;
  }();
  return order;
}

size_t CodePointLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

Status BadPattern(std::string_view pattern, const std::string& why) {
  std::string shown(pattern.substr(0, 80));
  if (pattern.size() > shown.size()) shown += "...";
  return Status::Error(err::kSyntaxError, "Invalid pattern string '" + shown + "': " + why + ".");
}

// Walks a UTF-8 pattern one character at a time, giving each character's
// code-page byte, or none when the code page cannot hold it.
class PatternReader {
 public:
  PatternReader(std::string_view pattern, const CodePage& cp) : s_(pattern), cp_(cp) {}
  bool done() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }  // the next byte, for ASCII syntax
  std::optional<unsigned char> Read() {
    size_t len = std::min(CodePointLength(static_cast<unsigned char>(s_[i_])), s_.size() - i_);
    std::string_view utf8 = s_.substr(i_, len);
    i_ += len;
    if (len == 1 && static_cast<unsigned char>(utf8[0]) < 0x80)
      return static_cast<unsigned char>(utf8[0]);
    std::string bytes;
    if (!cp_.FromUtf8(utf8, &bytes).ok() || bytes.size() != 1) return std::nullopt;
    return static_cast<unsigned char>(bytes[0]);
  }
  void Skip() { ++i_; }

 private:
  std::string_view s_;
  const CodePage& cp_;
  size_t i_ = 0;
};

// Adds every byte of `c`'s sort class (its other letter case) to `set`.
void AddClass(unsigned char c, std::bitset<256>* set) {
  const CharOrder& order = Order();
  for (int b = 0; b < 256; ++b)
    if (order.klass[b] == order.klass[c]) set->set(b);
}

// Reads a list after '[' (and '!') up to its ']' into `set`.
Status ReadList(std::string_view pattern, PatternReader* r, std::bitset<256>* set) {
  const CharOrder& order = Order();
  while (!r->done() && r->peek() != ']') {
    std::optional<unsigned char> lo = r->Read();
    if (r->done() || r->peek() != '-') {
      if (lo) AddClass(*lo, set);
      continue;
    }
    r->Skip();  // -
    if (r->done()) break;
    if (r->peek() == ']') {  // a trailing '-' is itself
      if (lo) AddClass(*lo, set);
      set->set('-');
      continue;
    }
    std::optional<unsigned char> hi = r->Read();
    if (!lo || !hi) continue;  // an end the code page lacks: an empty range
    if (order.rank[*lo] > order.rank[*hi])
      return BadPattern(pattern, "a range must run in ascending order");
    for (int c = 0; c < 256; ++c)
      if (order.rank[c] >= order.rank[*lo] && order.rank[c] <= order.rank[*hi]) set->set(c);
  }
  if (r->done()) return BadPattern(pattern, "'[' has no closing ']'");
  r->Skip();  // ]
  return Status::OK();
}

}  // namespace

Status LikePattern::Compile(std::string_view pattern, const CodePage& code_page, LikePattern* out) {
  const CharOrder& order = Order();
  LikePattern p;
  p.klass_ = order.klass.data();
  PatternReader r(pattern, code_page);
  while (!r.done()) {
    char c = r.peek();
    if (c == '*' || c == '?' || c == '#') {
      r.Skip();
      Kind kind = c == '*' ? Kind::kStar : (c == '?' ? Kind::kAnyChar : Kind::kDigit);
      if (kind == Kind::kStar && !p.elements_.empty() && p.elements_.back().kind == Kind::kStar)
        continue;  // "**" is "*"
      p.elements_.push_back({kind, 0});
    } else if (c == '[') {
      r.Skip();
      bool negate = !r.done() && r.peek() == '!';
      if (negate) r.Skip();
      std::bitset<256> set;
      JET_RETURN_IF_ERROR(ReadList(pattern, &r, &set));
      if (!negate && set.none()) continue;  // "[]" matches nothing: ignored
      if (negate) set.flip();
      p.sets_.push_back(set);
      p.elements_.push_back({Kind::kSet, static_cast<uint16_t>(p.sets_.size() - 1)});
    } else {
      std::optional<unsigned char> b = r.Read();
      if (b && p.fixed_prefix_.size() == p.elements_.size())
        p.fixed_prefix_.push_back(static_cast<char>(*b));
      p.elements_.push_back(b ? Element{Kind::kChar, order.klass[*b]} : Element{Kind::kNever, 0});
    }
  }
  // Trailing blanks of the pattern do not count (Jet 3.5).
  const uint16_t blank = order.klass[' '];
  while (!p.elements_.empty() && p.elements_.back().kind == Kind::kChar &&
         p.elements_.back().value == blank)
    p.elements_.pop_back();
  if (p.fixed_prefix_.size() > p.elements_.size()) p.fixed_prefix_.resize(p.elements_.size());
  *out = std::move(p);
  return Status::OK();
}

bool LikePattern::MatchesOne(const Element& e, unsigned char c) const {
  switch (e.kind) {
    case Kind::kChar: return klass_[c] == e.value;
    case Kind::kAnyChar: return true;
    case Kind::kDigit: return c >= '0' && c <= '9';
    case Kind::kSet: return sets_[e.value][c];
    case Kind::kStar:
    case Kind::kNever: return false;
  }
  return false;
}

// Every element but `*` takes exactly one character, so on a mismatch only
// the most recent `*` needs to take one more: the classic two-pointer walk,
// at most text × pattern steps.
bool LikePattern::Matches(std::string_view text) const {
  // Most texts of a scan fail on their first character: tested before the
  // blanks are stripped, which changes no answer (a text of blanks only
  // fails a leading character either way).
  if (!elements_.empty() && elements_[0].kind == Kind::kChar &&
      (text.empty() || klass_[static_cast<unsigned char>(text[0])] != elements_[0].value))
    return false;
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);  // Jet 3.5
  const size_t n = text.size(), m = elements_.size();
  constexpr size_t kNoStar = static_cast<size_t>(-1);
  size_t t = 0, p = 0;
  size_t star_p = kNoStar, star_t = 0;  // just after the last `*`, and where it began
  while (t < n) {
    if (p < m && elements_[p].kind == Kind::kStar) {
      star_p = ++p;
      star_t = t;
    } else if (p < m && MatchesOne(elements_[p], static_cast<unsigned char>(text[t]))) {
      ++p;
      ++t;
    } else if (star_p != kNoStar) {
      p = star_p;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < m && elements_[p].kind == Kind::kStar) ++p;
  return p == m;
}

}  // namespace jet::sql
