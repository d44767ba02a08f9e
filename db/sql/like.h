// Like: Jet's pattern matching, on code-page bytes.
//
// Wildcards as Jet 3.5 documents them: `*` any run of characters (none
// included), `?` one character, `#` one digit 0-9, `[abc]` one of a list,
// `[a-z]` a range, `[!...]` none of them, `[*]`, `[?]`, `[#]`, `[[]` the
// character itself; `-` first or last in a list is itself, `]` outside a
// list is itself, `[]` matches nothing (is ignored). Letters compare as the
// General sort order does: case ignored, accents not; ranges run in that
// order. As in Jet 3.5 trailing blanks of both text and pattern are ignored.
// Matching takes O(text × pattern) steps at most, never exponential time.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/codepage.h"
#include "db/status.h"

namespace jet::sql {

class LikePattern {
 public:
  // `pattern` is UTF-8; characters that `code_page` cannot hold match
  // nothing. Fails with kSyntaxError on an unclosed '[' or a descending range.
  static Status Compile(std::string_view pattern, const CodePage& code_page, LikePattern* out);

  // `text` is in the code page given to Compile.
  bool Matches(std::string_view text) const;
  // The characters every text the pattern matches begins with (in code-page
  // bytes): those before its first wildcard or list, as written. A text
  // matches them character by character in the sort order's classes, so it
  // begins with characters of the same weights and accents.
  const std::string& fixed_prefix() const { return fixed_prefix_; }

 private:
  enum class Kind : uint8_t { kChar, kAnyChar, kDigit, kSet, kStar, kNever };
  struct Element {
    Kind kind;
    uint16_t value;  // kChar: the character's sort class; kSet: index into sets_
  };
  bool MatchesOne(const Element& e, unsigned char c) const;

  std::vector<Element> elements_;
  std::vector<std::bitset<256>> sets_;
  const uint16_t* klass_ = nullptr;  // each byte's sort class (a static table)
  std::string fixed_prefix_;
};

}  // namespace jet::sql
