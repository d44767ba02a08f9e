/*
 * Cuts a statement's text into tokens in one pass from left to right. A loop skips white space,
 * notes where the next token starts, and picks a scanner by its first byte; that scanner moves the
 * shared read position past the token and fills in its kind and text. The first error ends the run
 * and is returned with a position counted in characters from 1. A successful run closes the list
 * with an end token.
 */
#include "db/sql/lexer.h"

namespace jet::sql {
namespace {

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// Bytes >= 0x80 belong to names: Jet names may hold accented letters.
bool IsWordStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}
bool IsWordChar(unsigned char c) { return IsWordStart(c) || IsDigit(c); }
// UTF-8 bytes of the form 10xxxxxx carry on a character already begun, so é (C3 A9) counts once.
bool IsContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

// 'x' for a printable character, 0x07 for a control byte.
std::string DescribeByte(unsigned char c) {
  if (c >= 0x20 && c < 0x7F) return "'" + std::string(1, static_cast<char>(c)) + "'";
  static const char* kHex = "0123456789ABCDEF";
  return std::string("0x") + kHex[c >> 4] + kHex[c & 15];
}

Status ErrorAt(size_t position, const std::string& what) {
  return Status::Error(err::kSyntaxError, "Syntax error in query at position " +
                                              std::to_string(position) + ": " + what + ".");
}

// Serves one Run only: the read position and the character count are not reset.
class Lexer {
 public:
  explicit Lexer(std::string_view sql) : sql_(sql) {}

  Status Run(std::vector<Token>* out) {
    // After an error the list still holds the tokens read before it.
    out->clear();
    for (;;) {
      SkipSpace();
      Token t;
      t.offset = pos_;
      t.position = CharPosition(pos_);
      if (pos_ >= sql_.size()) {
        // The kind stays as Token initializes it; every successful Scan sets one.
        out->push_back(t);
        return Status::OK();
      }
      JET_RETURN_IF_ERROR(Scan(&t));
      // Length spans the source text, delimiters included: [A] has length 3 though its text is A.
      t.length = pos_ - t.offset;
      out->push_back(std::move(t));
    }
  }

 private:
  void SkipSpace() {
    while (pos_ < sql_.size() && IsSpace(sql_[pos_])) ++pos_;
  }

  // Positions only grow, so counting code points resumes where it stopped.
  size_t CharPosition(size_t offset) {
    // In `é = 1` the = is at byte offset 3; C3 and the space count, A9 does not, so its position
    // is 3.
    for (; counted_to_ < offset; ++counted_to_)
      if (!IsContinuationByte(sql_[counted_to_])) ++chars_before_;
    return chars_before_ + 1;
  }

  unsigned char Peek(size_t ahead = 0) const {
    // Past the end this gives 0, which is no digit, word or quote byte, so the scanning loops stop
    // there without their own bounds test.
    return pos_ + ahead < sql_.size() ? static_cast<unsigned char>(sql_[pos_ + ahead]) : 0;
  }

  Status Scan(Token* t) {
    unsigned char c = Peek();
    if (IsWordStart(c)) return ScanWord(t);
    // Must come before ScanSymbol, so that .5 is a number while the dot in T.A stays a symbol.
    if (IsDigit(c) || (c == '.' && IsDigit(Peek(1)))) return ScanNumber(t);
    switch (c) {
      case '[': return ScanDelimited(t, TokenKind::kQuotedName, ']', "name in brackets");
      case '#': return ScanDelimited(t, TokenKind::kDate, '#', "date literal");
      case '\'':
      case '"': return ScanString(t, static_cast<char>(c));
    }
    return ScanSymbol(t);
  }

  Status ScanWord(Token* t) {
    size_t start = pos_;
    while (pos_ < sql_.size() && IsWordChar(Peek())) ++pos_;
    t->kind = TokenKind::kWord;
    t->text.assign(sql_.substr(start, pos_ - start));
    return Status::OK();
  }

  Status ScanNumber(Token* t) {
    size_t start = pos_;
    while (IsDigit(Peek())) ++pos_;
    if (Peek() == '.') {
      ++pos_;
      while (IsDigit(Peek())) ++pos_;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      // An exponent is taken only if a digit follows: 2E-3 is one number, but 1e gives the number
      // 1 and then the word e.
      size_t sign = (Peek(1) == '+' || Peek(1) == '-') ? 1 : 0;
      if (IsDigit(Peek(1 + sign))) {
        pos_ += 1 + sign;
        while (IsDigit(Peek())) ++pos_;
      }
    }
    t->kind = TokenKind::kNumber;
    t->text.assign(sql_.substr(start, pos_ - start));
    return Status::OK();
  }

  // [name] and #date#: no escape inside; Jet names cannot hold ']'.
  Status ScanDelimited(Token* t, TokenKind kind, char close, const char* what) {
    // The search starts after the opening character, since for #...# both ends look alike.
    size_t end = sql_.find(close, pos_ + 1);
    if (end == std::string_view::npos)
      return ErrorAt(t->position, std::string(what) + " has no closing '" + close + "'");
    t->kind = kind;
    t->text.assign(sql_.substr(pos_ + 1, end - pos_ - 1));
    if (t->text.empty()) return ErrorAt(t->position, std::string("empty ") + what);
    pos_ = end + 1;
    return Status::OK();
  }

  Status ScanString(Token* t, char quote) {
    ++pos_;
    t->kind = TokenKind::kString;
    for (;;) {
      size_t end = sql_.find(quote, pos_);
      if (end == std::string_view::npos)
        return ErrorAt(t->position, "text literal has no closing quote");
      t->text.append(sql_.substr(pos_, end - pos_));
      pos_ = end + 1;
      // For 'it''s' the first round appends it, sees a second quote and adds one, and the next
      // round appends s. The other kind of quote is plain text, and '' gives an empty text without
      // error.
      if (Peek() != static_cast<unsigned char>(quote)) return Status::OK();
      t->text.push_back(quote);  // a doubled quote stands for one
      ++pos_;
    }
  }

  Status ScanSymbol(Token* t) {
    unsigned char c = Peek();
    unsigned char next = Peek(1);
    // Two-character operators must be unbroken: `< =` gives two tokens. A sign is a token of its
    // own, so -5 is a minus and then a number.
    size_t len = 1;
    switch (c) {
      case '?': t->kind = TokenKind::kParam; break;
      case '(': t->kind = TokenKind::kLParen; break;
      case ')': t->kind = TokenKind::kRParen; break;
      case ',': t->kind = TokenKind::kComma; break;
      case ';': t->kind = TokenKind::kSemicolon; break;
      case '.': t->kind = TokenKind::kDot; break;
      case '*': t->kind = TokenKind::kStar; break;
      case '-': t->kind = TokenKind::kMinus; break;
      case '+': t->kind = TokenKind::kPlus; break;
      case '=': t->kind = TokenKind::kEq; break;
      case '<':
        if (next == '>') {
          t->kind = TokenKind::kNe;
          len = 2;
        } else if (next == '=') {
          t->kind = TokenKind::kLe;
          len = 2;
        } else {
          t->kind = TokenKind::kLt;
        }
        break;
      case '>':
        t->kind = next == '=' ? TokenKind::kGe : TokenKind::kGt;
        len = next == '=' ? 2 : 1;
        break;
      default: return ErrorAt(t->position, "unexpected character " + DescribeByte(c));
    }
    // Through a string: assigning the view trips a false g++ 12 -O3 warning.
    t->text = std::string(sql_.substr(pos_, len));
    pos_ += len;
    return Status::OK();
  }

  // A view of the caller's text, which must last through Run; tokens hold copies.
  std::string_view sql_;
  size_t pos_ = 0;
  size_t counted_to_ = 0;
  size_t chars_before_ = 0;
};

}  // namespace

std::string DescribeToken(const Token& t) {
  switch (t.kind) {
    case TokenKind::kEnd: return "end of statement";
    case TokenKind::kQuotedName: return "[" + t.text + "]";
    case TokenKind::kString: return "text literal";
    case TokenKind::kDate: return "date literal #" + t.text + "#";
    // Symbols can be shown this way because ScanSymbol stores their source text, as in '<>'.
    default: return "'" + t.text + "'";
  }
}

Status Tokenize(std::string_view sql, std::vector<Token>* out) { return Lexer(sql).Run(out); }

}  // namespace jet::sql
