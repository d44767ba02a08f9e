// Lexer: splits a Jet SQL statement into tokens.
//
// Words are names or keywords (the parser decides, letter case ignored);
// a bracketed name ([Order Details]) is always a name. Strings take single or
// double quotes with the quote doubled inside; `#...#` is a date literal whose
// text the parser reads. Every token records its 1-based character position
// so that errors can point at it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "db/status.h"

namespace jet::sql {

enum class TokenKind {
  kEnd,
  kWord,        // bare name or keyword
  kQuotedName,  // [name]
  kString,      // text is the value, quotes undone
  kNumber,      // text is the literal as written
  kDate,        // text is what stands between the #s
  kParam,       // ?
  kLParen,
  kRParen,
  kComma,
  kSemicolon,
  kDot,
  kStar,
  kMinus,
  kPlus,
  kEq,
  kNe,
  kLt,
  kLe,
  kGt,
  kGe,
};

struct Token {
  TokenKind kind = TokenKind::kEnd;
  std::string text;     // see TokenKind
  size_t offset = 0;    // byte offset of the token's first character
  size_t length = 0;    // bytes of source the token covers
  size_t position = 0;  // 1-based character (code point) position
};

// What a token looks like in an error message: "'from'", "end of statement".
std::string DescribeToken(const Token& t);

// Splits `sql` into tokens ending with one kEnd token. Fails with
// kSyntaxError naming the position of an unclosed string, bracket or date,
// or of a character that starts no token.
Status Tokenize(std::string_view sql, std::vector<Token>* out);

}  // namespace jet::sql
