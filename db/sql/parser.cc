/*
 * Turns SQL text into a Statement by recursive descent and checks how many values a caller
 * supplies for its `?` marks. The text is tokenized in full first; one Parser object then walks
 * the token list with a single cursor, chooses a statement by its first word and builds the where
 * clause as a tree of Expr nodes. Every step returns a Status, and the first failure ends the
 * whole parse, so the caller's Statement is written only after the last token has been accepted.
 * Counters for nesting, nodes and parameters are shared by all steps of one parse, which is why a
 * Parser serves one statement.
 */
#include "db/sql/parser.h"

#include <cmath>
#include <vector>

#include "db/sql/lexer.h"
#include "db/sql/value_text.h"

namespace jet::sql {
namespace {

// Bounds that keep hostile text from exhausting the stack: parenthesis and
// `not` nesting while parsing, and expression nodes in one statement (the
// evaluator and the destructor recurse over the tree).
constexpr int kMaxNesting = 200;
// Nesting alone would not limit depth: `a or b or c ...` uses no parentheses, yet each `or` puts
// the tree so far under a new node, making it one level deeper.
constexpr int kMaxNodes = 4000;

// Folds ASCII letters only and ignores the locale, which is enough because keywords and type names
// are plain ASCII.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// `word` must be given in lower case, since only the token's letters are folded. A bracketed name
// has another token kind and so never matches: `[select]` is a name, `select` a keyword.
bool WordIs(const Token& t, std::string_view word) {
  if (t.kind != TokenKind::kWord || t.text.size() != word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (Lower(t.text[i]) != word[i]) return false;
  return true;
}

// Words that never name a column or table unless bracketed.
bool IsReserved(const Token& t) {
  // Words with a meaning in one place only, such as `key`, `asc`, `desc`, `ignore` and the type
  // names, are not listed, so a column may be called `date` or `key` without brackets. Adding a
  // word here makes statements that use it as a bare name fail.
  static const char* const kReserved[] = {
      "select", "from", "where",  "delete", "insert",     "into",    "values",
      "update", "set",  "create", "table",  "index",      "on",      "and",
      "or",     "not",  "like",   "is",     "null",       "true",    "false",
      "yes",    "no",   "with",   "unique", "constraint", "primary", "default",
      "between"};
  for (const char* w : kReserved)
    if (WordIs(t, w)) return true;
  return false;
}

// One row of the type table. `word` must be lower case for WordIs, and `default_size` also decides
// whether ParseType accepts a width in parentheses after the type.
struct TypeName {
  const char* word;
  ColumnType type;
  bool auto_number;
  int default_size;  // Text and Binary; 0: takes no size
};

// Jet's type names and its common synonyms.
const TypeName kTypeNames[] = {
    {"text", ColumnType::kText, false, 50},
    {"char", ColumnType::kText, false, 50},
    {"varchar", ColumnType::kText, false, 50},
    {"string", ColumnType::kText, false, 50},
    {"alphanumeric", ColumnType::kText, false, 50},
    {"memo", ColumnType::kMemo, false, 0},
    {"longtext", ColumnType::kMemo, false, 0},
    {"note", ColumnType::kMemo, false, 0},
    {"byte", ColumnType::kByte, false, 0},
    {"tinyint", ColumnType::kByte, false, 0},
    {"integer1", ColumnType::kByte, false, 0},
    {"short", ColumnType::kInteger, false, 0},
    {"smallint", ColumnType::kInteger, false, 0},
    {"integer2", ColumnType::kInteger, false, 0},
    {"long", ColumnType::kLong, false, 0},
    {"integer", ColumnType::kLong, false, 0},
    {"int", ColumnType::kLong, false, 0},
    {"integer4", ColumnType::kLong, false, 0},
    {"counter", ColumnType::kLong, true, 0},
    {"autoincrement", ColumnType::kLong, true, 0},
    {"currency", ColumnType::kCurrency, false, 0},
    {"money", ColumnType::kCurrency, false, 0},
    {"single", ColumnType::kSingle, false, 0},
    {"real", ColumnType::kSingle, false, 0},
    {"float4", ColumnType::kSingle, false, 0},
    {"ieeesingle", ColumnType::kSingle, false, 0},
    {"double", ColumnType::kDouble, false, 0},
    {"float", ColumnType::kDouble, false, 0},
    {"float8", ColumnType::kDouble, false, 0},
    {"ieeedouble", ColumnType::kDouble, false, 0},
    {"number", ColumnType::kDouble, false, 0},
    {"datetime", ColumnType::kDateTime, false, 0},
    {"date", ColumnType::kDateTime, false, 0},
    {"time", ColumnType::kDateTime, false, 0},
    {"timestamp", ColumnType::kDateTime, false, 0},
    {"bit", ColumnType::kBoolean, false, 0},
    {"yesno", ColumnType::kBoolean, false, 0},
    {"logical", ColumnType::kBoolean, false, 0},
    {"logical1", ColumnType::kBoolean, false, 0},
    {"longbinary", ColumnType::kOle, false, 0},
    {"oleobject", ColumnType::kOle, false, 0},
    {"general", ColumnType::kOle, false, 0},
    {"image", ColumnType::kOle, false, 0},
    {"binary", ColumnType::kBinary, false, 255},
    {"varbinary", ColumnType::kBinary, false, 255},
    {"guid", ColumnType::kGuid, false, 0},
    {"uniqueidentifier", ColumnType::kGuid, false, 0},
};

// Holds the cursor over one statement's tokens. The token list is not changed after construction,
// so the `const Token&` references the methods keep stay valid while the cursor moves on.
class Parser {
 public:
  Parser(std::string_view sql, std::vector<Token> tokens) : sql_(sql), tokens_(std::move(tokens)) {}

  // Looks at the first word without consuming it; each statement method skips its own keyword.
  // Create gets the whole Statement rather than a body, because its body type depends on the word
  // after it.
  Status Run(Statement* out) {
    const Token& first = Peek();
    if (WordIs(first, "select")) {
      JET_RETURN_IF_ERROR(Emplace<SelectStatement>(out, &Parser::ParseSelect));
    } else if (WordIs(first, "delete")) {
      JET_RETURN_IF_ERROR(Emplace<DeleteStatement>(out, &Parser::ParseDelete));
    } else if (WordIs(first, "insert")) {
      JET_RETURN_IF_ERROR(Emplace<InsertStatement>(out, &Parser::ParseInsert));
    } else if (WordIs(first, "update")) {
      JET_RETURN_IF_ERROR(Emplace<UpdateStatement>(out, &Parser::ParseUpdate));
    } else if (WordIs(first, "create")) {
      JET_RETURN_IF_ERROR(ParseCreate(out));
    } else {
      return Expected("Select, Delete, Insert, Update or Create");
    }
    // One semicolon is allowed and then the text must end, so `;;` or a second statement after the
    // first is an error.
    if (Peek().kind == TokenKind::kSemicolon) Next();
    if (Peek().kind != TokenKind::kEnd) return Expected("end of statement");
    // Set last, when every `?` in the text has been counted.
    out->parameter_count = param_count_;
    return Status::OK();
  }

 private:
  // Parses into a local body of type T and moves it into the statement on success, so a failed
  // parse leaves `out->body` as it was.
  template <typename T>
  Status Emplace(Statement* out, Status (Parser::*parse)(T*)) {
    T body;
    JET_RETURN_IF_ERROR((this->*parse)(&body));
    out->body = std::move(body);
    return Status::OK();
  }

  // ---- tokens ----
  const Token& Peek(size_t ahead = 0) const {
    size_t i = pos_ + ahead;
    // Looking past the end gives the last token again, so lookahead such as Peek(1) needs no
    // bounds check by the caller. The list must hold at least one token.
    return tokens_[i < tokens_.size() ? i : tokens_.size() - 1];
  }
  // Returns the token it steps over. On the last token the cursor stays put, so the end can be
  // read again and again.
  const Token& Next() {
    const Token& t = Peek();
    if (pos_ + 1 < tokens_.size()) ++pos_;
    return t;
  }
  bool AcceptWord(std::string_view word) {
    if (!WordIs(Peek(), word)) return false;
    Next();
    return true;
  }
  bool Accept(TokenKind kind) {
    if (Peek().kind != kind) return false;
    Next();
    return true;
  }

  // `what` is given without a final period, since one is added here.
  Status ErrorAt(const Token& t, const std::string& what) const {
    return Status::Error(err::kSyntaxError, "Syntax error in query at position " +
                                                std::to_string(t.position) + ": " + what + ".");
  }
  // Reports the token at the cursor, so it must be called before that token is consumed.
  Status Expected(const std::string& what) const {
    return ErrorAt(Peek(), "expected " + what + " but found " + DescribeToken(Peek()));
  }
  Status ExpectWord(std::string_view word) {
    if (AcceptWord(word)) return Status::OK();
    return Expected("'" + std::string(word) + "'");
  }
  Status Expect(TokenKind kind, const char* what) {
    if (Accept(kind)) return Status::OK();
    return Expected(what);
  }

  // Takes a bracketed name whatever its text, but a bare word only when it is not reserved. `what`
  // is the phrase for the error message, such as "a table name".
  Status ParseName(const char* what, std::string* out) {
    const Token& t = Peek();
    if (t.kind == TokenKind::kQuotedName || (t.kind == TokenKind::kWord && !IsReserved(t))) {
      *out = Next().text;
      return Status::OK();
    }
    return Expected(what);
  }

  // Needs at least one name: `()` fails in ParseName. An empty list in a parsed statement
  // therefore means that none was written.
  Status ParseNameList(const char* what, std::vector<std::string>* out) {
    JET_RETURN_IF_ERROR(Expect(TokenKind::kLParen, "'('"));
    do {
      std::string name;
      JET_RETURN_IF_ERROR(ParseName(what, &name));
      out->push_back(std::move(name));
    } while (Accept(TokenKind::kComma));
    return Expect(TokenKind::kRParen, "',' or ')'");
  }

  // Without a `where`, the pointer stays null, which is how the statement shows that it has no
  // condition.
  Status ParseOptionalWhere(ExprPtr* where) {
    if (!AcceptWord("where")) return Status::OK();
    return ParseExpr(where);
  }

  // ---- statements ----
  Status ParseSelect(SelectStatement* s) {
    Next();  // select
    // For `*` the column list stays empty; a list of names has at least one entry.
    if (!Accept(TokenKind::kStar)) {
      do {
        std::string name;
        JET_RETURN_IF_ERROR(ParseName("a column name or '*'", &name));
        s->columns.push_back(std::move(name));
      } while (Accept(TokenKind::kComma));
    }
    JET_RETURN_IF_ERROR(ExpectWord("from"));
    JET_RETURN_IF_ERROR(ParseName("a table name", &s->table));
    return ParseOptionalWhere(&s->where);
  }

  Status ParseDelete(DeleteStatement* s) {
    Next();  // delete
    Accept(TokenKind::kStar);
    JET_RETURN_IF_ERROR(ExpectWord("from"));
    JET_RETURN_IF_ERROR(ParseName("a table name", &s->table));
    return ParseOptionalWhere(&s->where);
  }

  Status ParseInsert(InsertStatement* s) {
    Next();  // insert
    JET_RETURN_IF_ERROR(ExpectWord("into"));
    JET_RETURN_IF_ERROR(ParseName("a table name", &s->table));
    if (Peek().kind == TokenKind::kLParen)
      JET_RETURN_IF_ERROR(ParseNameList("a column name", &s->columns));
    JET_RETURN_IF_ERROR(ExpectWord("values"));
    // Kept so that a wrong number of values is reported at the opening parenthesis of the list and
    // not at the token after it.
    const Token& open = Peek();
    JET_RETURN_IF_ERROR(Expect(TokenKind::kLParen, "'('"));
    do {
      ExprPtr value;
      JET_RETURN_IF_ERROR(ParseValue(/*allow_column=*/false, &value));
      s->values.push_back(std::move(value));
    } while (Accept(TokenKind::kComma));
    JET_RETURN_IF_ERROR(Expect(TokenKind::kRParen, "',' or ')'"));
    // Can be checked only when columns are named: `insert into t (a, b) values (1)` gives "1
    // values for 2 columns". Without a column list the number of values is not checked during
    // parsing.
    if (!s->columns.empty() && s->columns.size() != s->values.size())
      return ErrorAt(open, std::to_string(s->values.size()) + " values for " +
                               std::to_string(s->columns.size()) + " columns");
    return Status::OK();
  }

  Status ParseUpdate(UpdateStatement* s) {
    Next();  // update
    JET_RETURN_IF_ERROR(ParseName("a table name", &s->table));
    JET_RETURN_IF_ERROR(ExpectWord("set"));
    do {
      Assignment a;
      JET_RETURN_IF_ERROR(ParseName("a column name", &a.column));
      JET_RETURN_IF_ERROR(Expect(TokenKind::kEq, "'='"));
      JET_RETURN_IF_ERROR(ParseValue(/*allow_column=*/true, &a.value));
      s->assignments.push_back(std::move(a));
    } while (Accept(TokenKind::kComma));
    return ParseOptionalWhere(&s->where);
  }

  Status ParseCreate(Statement* out) {
    Next();  // create
    if (WordIs(Peek(), "table")) return Emplace<CreateTableStatement>(out, &Parser::ParseTable);
    // `unique` is only looked at here, because ParseIndex reads it to set its flag.
    if (WordIs(Peek(), "index") || WordIs(Peek(), "unique"))
      return Emplace<CreateIndexStatement>(out, &Parser::ParseIndex);
    return Expected("'table', 'index' or 'unique index'");
  }

  Status ParseTable(CreateTableStatement* s) {
    Next();  // table
    JET_RETURN_IF_ERROR(ParseName("a table name", &s->table));
    JET_RETURN_IF_ERROR(Expect(TokenKind::kLParen, "'('"));
    do {
      // `constraint` is reserved, so a bare one here cannot be a column's name; a column of that
      // name has to be written `[constraint]`.
      if (AcceptWord("constraint")) {
        TableConstraint c;
        JET_RETURN_IF_ERROR(ParseName("a constraint name", &c.name));
        JET_RETURN_IF_ERROR(ParseKeyKind(&c.kind));
        JET_RETURN_IF_ERROR(ParseNameList("a column name", &c.columns));
        s->constraints.push_back(std::move(c));
      } else {
        ColumnDefinition col;
        JET_RETURN_IF_ERROR(ParseColumn(&col, &s->constraints));
        s->columns.push_back(std::move(col));
      }
    } while (Accept(TokenKind::kComma));
    JET_RETURN_IF_ERROR(Expect(TokenKind::kRParen, "',' or ')'"));
    // The list may consist of constraints alone, which passes the grammar but defines no column.
    if (s->columns.empty()) return ErrorAt(Peek(), "a table needs at least one column");
    return Status::OK();
  }

  // Shared by constraints written as table elements and those attached to a column.
  Status ParseKeyKind(ConstraintKind* kind) {
    if (AcceptWord("unique")) {
      *kind = ConstraintKind::kUnique;
      return Status::OK();
    }
    if (!AcceptWord("primary")) return Expected("'primary key' or 'unique'");
    *kind = ConstraintKind::kPrimaryKey;
    return ExpectWord("key");
  }

  Status ParseColumn(ColumnDefinition* col, std::vector<TableConstraint>* constraints) {
    JET_RETURN_IF_ERROR(ParseName("a column name or 'constraint'", &col->name));
    JET_RETURN_IF_ERROR(ParseType(col));
    // Options may come in any order and may repeat; a second `default` replaces the first. The
    // first word that is not an option ends the column and is left for ParseTable, which expects
    // `,` or `)`.
    for (;;) {
      if (AcceptWord("not")) {
        JET_RETURN_IF_ERROR(ExpectWord("null"));
        col->not_null = true;
      } else if (AcceptWord("null")) {
        // explicitly nullable: the default
      } else if (AcceptWord("unique")) {
        col->unique = true;
      } else if (AcceptWord("primary")) {
        JET_RETURN_IF_ERROR(ExpectWord("key"));
        col->primary_key = true;
      } else if (AcceptWord("default")) {
        JET_RETURN_IF_ERROR(ParseDefault(col));
      } else if (AcceptWord("constraint")) {
        TableConstraint c;
        JET_RETURN_IF_ERROR(ParseName("a constraint name", &c.name));
        // A named `not null` becomes just the column's flag, and its name is dropped. Named keys
        // go to the table's constraint list with this column as their one member, while unnamed
        // `unique` and `primary key` stay flags on the column.
        if (AcceptWord("not")) {
          JET_RETURN_IF_ERROR(ExpectWord("null"));
          col->not_null = true;
          continue;
        }
        JET_RETURN_IF_ERROR(ParseKeyKind(&c.kind));
        c.columns.push_back(col->name);
        constraints->push_back(std::move(c));
      } else {
        return Status::OK();
      }
    }
  }

  Status ParseType(ColumnDefinition* col) {
    const Token& t = Peek();
    const TypeName* found = nullptr;
    for (const TypeName& tn : kTypeNames)
      if (WordIs(t, tn.word)) found = &tn;
    if (found == nullptr) return Expected("a column type");
    Next();
    col->type = found->type;
    col->auto_number = found->auto_number;
    col->size = found->default_size;
    // A type that takes no size leaves a following `(` unread, so `long(5)` fails in ParseTable,
    // which expects `,` or `)`. `text` without a width keeps its default of 50.
    if (found->default_size == 0 || Peek().kind != TokenKind::kLParen) return Status::OK();
    Next();  // (
    const Token& n = Peek();
    double size = 0;
    if (n.kind != TokenKind::kNumber || !IsIntegerText(n.text) || !ParseNumberText(n.text, &size))
      return Expected("a width");
    // Tested on the double before the cast, so a width too large for an int is refused and not
    // converted.
    if (size < 1 || size > 255) return ErrorAt(n, "a width must be from 1 to 255");
    col->size = static_cast<int>(size);
    Next();
    return Expect(TokenKind::kRParen, "')'");
  }

  Status ParseDefault(ColumnDefinition* col) {
    const Token& start = Peek();
    ExprPtr value;
    JET_RETURN_IF_ERROR(ParseValue(/*allow_column=*/false, &value));
    // ParseValue also lets `?` through, which has no value when the table is created, so the node
    // kind is checked again here.
    if (value->kind != ExprKind::kLiteral) return ErrorAt(start, "a default must be a literal");
    col->has_default = true;
    // Keeps the default as it was typed, sign included, next to its converted value.
    col->default_text = value->source;
    col->default_value = value->value;
    return Status::OK();
  }

  Status ParseIndex(CreateIndexStatement* s) {
    s->unique = AcceptWord("unique");
    JET_RETURN_IF_ERROR(ExpectWord("index"));
    JET_RETURN_IF_ERROR(ParseName("an index name", &s->index));
    JET_RETURN_IF_ERROR(ExpectWord("on"));
    JET_RETURN_IF_ERROR(ParseName("a table name", &s->table));
    JET_RETURN_IF_ERROR(Expect(TokenKind::kLParen, "'('"));
    do {
      IndexColumn c;
      JET_RETURN_IF_ERROR(ParseName("a column name", &c.name));
      if (AcceptWord("desc")) {
        c.descending = true;
      } else {
        // `asc` is the default order, so it is accepted and changes nothing.
        AcceptWord("asc");
      }
      s->columns.push_back(std::move(c));
    } while (Accept(TokenKind::kComma));
    JET_RETURN_IF_ERROR(Expect(TokenKind::kRParen, "',' or ')'"));
    if (!AcceptWord("with")) return Status::OK();
    do {
      if (AcceptWord("primary")) {
        // A primary index is marked unique even when `unique` was not written.
        s->primary = s->unique = true;
      } else if (AcceptWord("disallow")) {
        JET_RETURN_IF_ERROR(ExpectWord("null"));
        s->disallow_null = true;
      } else if (AcceptWord("ignore")) {
        JET_RETURN_IF_ERROR(ExpectWord("null"));
        s->ignore_null = true;
      } else {
        return Expected("'primary', 'disallow null' or 'ignore null'");
      }
    } while (WordIs(Peek(), "primary") || WordIs(Peek(), "disallow") || WordIs(Peek(), "ignore"));
    return Status::OK();
  }

  // ---- expressions ----
  Status NewExpr(ExprKind kind, const Token& at, ExprPtr* out) {
    if (++nodes_ > kMaxNodes) return ErrorAt(at, "the query is too complex");
    *out = std::make_unique<Expr>();
    (*out)->kind = kind;
    (*out)->position = at.position;
    return Status::OK();
  }

  // Takes the operands by value, so a caller may pass `std::move(*out)` together with `out`: the
  // old tree is already held in `left` when NewExpr overwrites `*out`. Nodes with one operand keep
  // it in `left` and pass null for `right`.
  Status Combine(ExprKind kind, const Token& at, ExprPtr left, ExprPtr right, ExprPtr* out) {
    JET_RETURN_IF_ERROR(NewExpr(kind, at, out));
    (*out)->left = std::move(left);
    (*out)->right = std::move(right);
    return Status::OK();
  }

  Status ParseExpr(ExprPtr* out) { return ParseOr(out); }

  // Builds to the left: `a or b or c` becomes (a or b) or c. Operands come from ParseAnd, so `and`
  // binds tighter and `a or b and c` becomes a or (b and c).
  Status ParseOr(ExprPtr* out) {
    JET_RETURN_IF_ERROR(ParseAnd(out));
    while (WordIs(Peek(), "or")) {
      const Token& op = Next();
      ExprPtr right;
      JET_RETURN_IF_ERROR(ParseAnd(&right));
      JET_RETURN_IF_ERROR(Combine(ExprKind::kOr, op, std::move(*out), std::move(right), out));
    }
    return Status::OK();
  }

  Status ParseAnd(ExprPtr* out) {
    JET_RETURN_IF_ERROR(ParseNot(out));
    while (WordIs(Peek(), "and")) {
      const Token& op = Next();
      ExprPtr right;
      JET_RETURN_IF_ERROR(ParseNot(&right));
      JET_RETURN_IF_ERROR(Combine(ExprKind::kAnd, op, std::move(*out), std::move(right), out));
    }
    return Status::OK();
  }

  // Sits between `and` and the tests, so `not a = 1 and b = 2` negates just `a = 1`. Each `not`
  // recurses once and counts toward the same limit as parentheses.
  Status ParseNot(ExprPtr* out) {
    if (!WordIs(Peek(), "not")) return ParseTest(out);
    const Token& op = Next();
    if (++nesting_ > kMaxNesting) return ErrorAt(op, "the query is nested too deeply");
    ExprPtr inner;
    JET_RETURN_IF_ERROR(ParseNot(&inner));
    // Skipped when the inner parse fails, which does no harm because an error ends the whole
    // parse.
    --nesting_;
    return Combine(ExprKind::kNot, op, std::move(inner), nullptr, out);
  }

  // Returns false and leaves `*op` unset for a token that is no comparison operator.
  static bool CompareOpOf(TokenKind kind, CompareOp* op) {
    switch (kind) {
      case TokenKind::kEq: *op = CompareOp::kEq; return true;
      case TokenKind::kNe: *op = CompareOp::kNe; return true;
      case TokenKind::kLt: *op = CompareOp::kLt; return true;
      case TokenKind::kLe: *op = CompareOp::kLe; return true;
      case TokenKind::kGt: *op = CompareOp::kGt; return true;
      case TokenKind::kGe: *op = CompareOp::kGe; return true;
      default: return false;
    }
  }

  // Reads one operand and at most one test on it. Comparisons do not chain: in `a = b = c` the
  // second `=` is left over and becomes an error further up. An operand with no test is accepted
  // as it is, as in `where true`.
  Status ParseTest(ExprPtr* out) {
    JET_RETURN_IF_ERROR(ParsePrimary(out));
    CompareOp op;
    if (CompareOpOf(Peek().kind, &op)) {
      const Token& t = Next();
      ExprPtr right;
      JET_RETURN_IF_ERROR(ParsePrimary(&right));
      JET_RETURN_IF_ERROR(Combine(ExprKind::kCompare, t, std::move(*out), std::move(right), out));
      (*out)->op = op;
      return Status::OK();
    }
    // `not` is consumed only when the word after it shows that it belongs to this test, hence the
    // look at two tokens.
    if (WordIs(Peek(), "between") || (WordIs(Peek(), "not") && WordIs(Peek(1), "between")))
      return ParseBetween(out);
    if (WordIs(Peek(), "like") || (WordIs(Peek(), "not") && WordIs(Peek(1), "like"))) {
      const Token& t = Peek();
      bool negated = AcceptWord("not");
      Next();  // like
      ExprPtr pattern;
      JET_RETURN_IF_ERROR(ParsePrimary(&pattern));
      JET_RETURN_IF_ERROR(Combine(ExprKind::kLike, t, std::move(*out), std::move(pattern), out));
      (*out)->negated = negated;
      return Status::OK();
    }
    if (WordIs(Peek(), "is")) {
      const Token& t = Next();
      bool negated = AcceptWord("not");
      JET_RETURN_IF_ERROR(ExpectWord("null"));
      JET_RETURN_IF_ERROR(Combine(ExprKind::kIsNull, t, std::move(*out), nullptr, out));
      (*out)->negated = negated;
    }
    return Status::OK();
  }

  // `x [not] between a and b` is `x >= a and x <= b` (under `not`): the
  // planner then sees two bounds like any others. x is read once, copied.
  Status ParseBetween(ExprPtr* out) {
    const Token& t = Peek();
    const bool negated = AcceptWord("not");
    Next();  // between
    ExprPtr low, high, copy;
    // The bounds are primaries, so the first `and` separates them and a later one is left to
    // ParseAnd: `a between 1 and 5 and b = 2` reads as (a between 1 and 5) and b = 2.
    JET_RETURN_IF_ERROR(ParsePrimary(&low));
    JET_RETURN_IF_ERROR(ExpectWord("and"));
    JET_RETURN_IF_ERROR(ParsePrimary(&high));
    // Must come before `*out` is moved into the lower bound's comparison. `a between 1 and 5`
    // takes seven nodes: `a`, its copy, two numbers, two comparisons and the `and`.
    JET_RETURN_IF_ERROR(Copy(**out, &copy));
    ExprPtr ge, le;
    JET_RETURN_IF_ERROR(Combine(ExprKind::kCompare, t, std::move(*out), std::move(low), &ge));
    ge->op = CompareOp::kGe;
    JET_RETURN_IF_ERROR(Combine(ExprKind::kCompare, t, std::move(copy), std::move(high), &le));
    le->op = CompareOp::kLe;
    JET_RETURN_IF_ERROR(Combine(ExprKind::kAnd, t, std::move(ge), std::move(le), out));
    if (negated) JET_RETURN_IF_ERROR(Combine(ExprKind::kNot, t, std::move(*out), nullptr, out));
    return Status::OK();
  }

  // A deep copy of `e`, counted against the query's size like new nodes.
  Status Copy(const Expr& e, ExprPtr* out) {
    Token at;
    at.position = e.position;
    // Counted before going deeper. A `between` in parentheses can itself be the operand of
    // another, and each such level doubles the copied part, so the node limit is what stops the
    // growth.
    JET_RETURN_IF_ERROR(NewExpr(e.kind, at, out));
    Expr& c = **out;
    c.name = e.name;
    c.qualifier = e.qualifier;
    c.value = e.value;
    c.source = e.source;
    // The copy refers to the same parameter and `param_count_` is left alone, so `? between 1 and
    // 5` needs one value, not two.
    c.param_index = e.param_index;
    c.op = e.op;
    c.negated = e.negated;
    if (e.left) JET_RETURN_IF_ERROR(Copy(*e.left, &c.left));
    if (e.right) JET_RETURN_IF_ERROR(Copy(*e.right, &c.right));
    return Status::OK();
  }

  // A value for Insert, Update's set or a default: a literal, a parameter
  // and, where allowed, a column.
  Status ParseValue(bool allow_column, ExprPtr* out) {
    const Token& start = Peek();
    // Reserved words are not counted as names, so `null`, `true`, `yes` and the like go on to
    // ParsePrimary, which makes literals of them.
    bool is_name = start.kind == TokenKind::kQuotedName ||
                   (start.kind == TokenKind::kWord && !IsReserved(start));
    if (start.kind == TokenKind::kLParen || (is_name && !allow_column))
      return Expected(allow_column ? "a value or a column" : "a value");
    return ParsePrimary(out);
  }

  Status ParsePrimary(ExprPtr* out) {
    const Token& t = Peek();
    switch (t.kind) {
      case TokenKind::kLParen: return ParseParenthesized(out);
      case TokenKind::kString: return Literal(t, Variant(t.text), 0, out);
      case TokenKind::kNumber: return NumberLiteral(t, t, out);
      case TokenKind::kMinus:
      case TokenKind::kPlus:
        if (Peek(1).kind != TokenKind::kNumber) {
          // Steps over the sign so that the message names the token found where the number should
          // be.
          Next();
          return Expected("a number");
        }
        return NumberLiteral(t, Peek(1), out);
      case TokenKind::kDate: return DateLiteral(t, out);
      case TokenKind::kParam:
        JET_RETURN_IF_ERROR(NewExpr(ExprKind::kParam, t, out));
        (*out)->param_index = param_count_++;
        Next();
        return Status::OK();
      case TokenKind::kQuotedName: return ColumnRef(out);
      case TokenKind::kWord: break;
      default: return Expected("a value");
    }
    // These words are reserved too, so they have to be tested before the IsReserved check below
    // turns the rest away.
    if (WordIs(t, "null")) return Literal(t, Variant(Null{}), 0, out);
    if (WordIs(t, "true") || WordIs(t, "yes")) return Literal(t, Variant(true), 0, out);
    if (WordIs(t, "false") || WordIs(t, "no")) return Literal(t, Variant(false), 0, out);
    if (IsReserved(t)) return Expected("a value");
    return ColumnRef(out);
  }

  // The parentheses leave no node of their own; they show only in the shape of the tree.
  Status ParseParenthesized(ExprPtr* out) {
    const Token& open = Next();
    if (++nesting_ > kMaxNesting) return ErrorAt(open, "the query is nested too deeply");
    JET_RETURN_IF_ERROR(ParseExpr(out));
    --nesting_;
    return Expect(TokenKind::kRParen, "')'");
  }

  // `extra` tokens after `first` belong to the literal (a sign's number).
  Status Literal(const Token& first, Variant value, size_t extra, ExprPtr* out) {
    JET_RETURN_IF_ERROR(NewExpr(ExprKind::kLiteral, first, out));
    const Token& last = Peek(extra);
    (*out)->value = std::move(value);
    (*out)->source.assign(sql_.substr(first.offset, last.offset + last.length - first.offset));
    for (size_t i = 0; i <= extra; ++i) Next();
    return Status::OK();
  }

  // Whole numbers that fit a Long are Longs, the rest Doubles, as in Jet.
  Status NumberLiteral(const Token& first, const Token& number, ExprPtr* out) {
    bool negative = first.kind == TokenKind::kMinus;
    // Callers pass the same token twice when there is no sign, so comparing addresses tells
    // whether a sign has to be consumed as well.
    size_t extra = &first == &number ? 0 : 1;
    double v = 0;
    if (!ParseNumberText(number.text, &v)) return ErrorAt(number, "the number is out of range");
    // The sign is applied before the range test, because a Long reaches one further below zero:
    // `-2147483648` is a Long, while `2147483648` becomes a Double.
    if (negative) v = -v;
    if (IsIntegerText(number.text) && v >= -2147483648.0 && v <= 2147483647.0)
      return Literal(first, Variant(static_cast<int32_t>(v)), extra, out);
    return Literal(first, Variant(v), extra, out);
  }

  Status DateLiteral(const Token& t, ExprPtr* out) {
    double days = 0;
    if (!ParseDateText(t.text, &days)) return ErrorAt(t, "#" + t.text + "# is not a valid date");
    return Literal(t, Variant(DateTime{days}), 0, out);
  }

  // The first name is taken as the column until a dot follows; then it moves to the qualifier and
  // the next name takes its place. `Orders.Id` gives qualifier `Orders` and name `Id`. One
  // qualifier is read, so the second dot in `a.b.c` is left over as an error.
  Status ColumnRef(ExprPtr* out) {
    const Token& t = Peek();
    JET_RETURN_IF_ERROR(NewExpr(ExprKind::kColumn, t, out));
    JET_RETURN_IF_ERROR(ParseName("a column name", &(*out)->name));
    if (Accept(TokenKind::kDot)) {
      (*out)->qualifier = std::move((*out)->name);
      JET_RETURN_IF_ERROR(ParseName("a column name", &(*out)->name));
    }
    return Status::OK();
  }

  // A view, not a copy: the text must outlive the parser, because Literal cuts source text out of
  // it by token offsets.
  std::string_view sql_;
  std::vector<Token> tokens_;
  size_t pos_ = 0;
  int param_count_ = 0;
  // Current depth, which falls again as parentheses and `not` are closed, unlike `nodes_`, which
  // only grows.
  int nesting_ = 0;
  int nodes_ = 0;
};

}  // namespace

Status Parse(std::string_view sql, Statement* out) {
  std::vector<Token> tokens;
  JET_RETURN_IF_ERROR(Tokenize(sql, &tokens));
  // Filled locally and moved out at the end, so on a syntax error `*out` keeps what it held
  // before.
  Statement parsed;
  JET_RETURN_IF_ERROR(Parser(sql, std::move(tokens)).Run(&parsed));
  *out = std::move(parsed);
  return Status::OK();
}

// Compares counts only; the values themselves are not looked at. A statement without `?` marks
// expects exactly zero values.
Status CheckParameterCount(const Statement& statement, size_t given) {
  size_t expected = static_cast<size_t>(statement.parameter_count);
  if (given < expected)
    return Status::Error(err::kTooFewParameters,
                         "Too few parameters. Expected " + std::to_string(expected) + ".");
  if (given > expected)
    return Status::Error(err::kInvalidArgument, "Too many parameters: the statement has " +
                                                    std::to_string(expected) + " '?' mark" +
                                                    (expected == 1 ? "" : "s") + " but " +
                                                    std::to_string(given) + " values were given.");
  return Status::OK();
}

}  // namespace jet::sql
