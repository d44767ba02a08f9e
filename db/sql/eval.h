// Evaluator: where clauses and assigned values, compiled once per statement
// against a table's columns and the bound parameters, then run per row.
//
// Compiling resolves names to column indexes (letter case ignored), binds
// each `?` to its value and checks types, so that a scan never fails:
// - An unknown column is, as in Jet, taken for a parameter nobody gave:
//   kTooFewParameters, naming the column.
// - A parameter compared with a column converts to the column's type when
//   their kinds differ (text "42" against a Long is 42; 3 against a Text
//   column is "3"); text that does not convert is kTypeMismatch.
// - Literals do not convert: a Text column against 5, or a Long against
//   '5', is kTypeMismatch ("Data type mismatch in criteria expression"), as
//   Jet has it. Numbers, dates and Yes/No mix freely (db/sql/compare.h).
// Evaluation is three-valued (Truth::kNull for unknown): a comparison with
// Null is Null; `not` Null is Null; `and` is false if either side is,
// `or` true if either side is; a row passes only when the whole is true.
// Text tests use the General sort order (db/collation.h) and Like rules of
// db/sql/like.h, on the database's code-page bytes.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "db/codepage.h"
#include "db/sql/ast.h"
#include "db/sql/like.h"
#include "db/sql/names.h"
#include "db/status.h"
#include "db/variant.h"

namespace jet::sql {

// The row under test. Value(i) is the value of columns[i] of the Scope the
// condition was compiled with; it is only asked for columns_read().
class RowValues {
 public:
  virtual ~RowValues() = default;
  virtual const Variant& Value(size_t column) const = 0;
  // A Text column's value as stored, in the Scope's code page, when the row
  // has it so: true with *out set (never for Null). Tests on text then skip
  // converting it to UTF-8 and back; false means ask Value().
  virtual bool StoredText(size_t column, std::string_view* out) const {
    (void)column;
    (void)out;
    return false;
  }
};

// A row held as one Variant per column, in the Scope's column order.
class VectorRow final : public RowValues {
 public:
  explicit VectorRow(const std::vector<Variant>& values) : values_(values) {}
  const Variant& Value(size_t column) const override { return values_[column]; }

 private:
  const std::vector<Variant>& values_;
};

// What names and `?` marks mean while compiling. The pointed-to vectors
// need only outlive the Compile call.
struct Scope {
  std::string_view table;  // for qualified names (T.A)
  const std::vector<ColumnInfo>* columns = nullptr;
  const std::vector<Variant>* params = nullptr;  // null: no parameters
  CodePage code_page;                            // of the database's text
};

enum class Truth : uint8_t { kFalse, kTrue, kNull };

// A `column = value` conjunct at the top level of a where clause (joined to
// the rest only by `and`), its value already of the column's type. Every
// row the clause keeps has this value in that column, so an index whose
// leading columns these cover can seek; the clause must still be tested on
// each row found. A zero of Single, Double or Date/Time is none (its two
// signs have two keys): it is two RangeTerms.
struct EqualityTerm {
  size_t column = 0;
  const Variant& value() const { return constant != nullptr ? *constant : converted; }
  // The value is the clause's constant itself when that is of the column's
  // type already (kept by the condition: valid while it lives and is not
  // bound again), else its conversion, held here.
  const Variant* constant = nullptr;
  Variant converted;
  // For text: the General97Key of its code-page bytes, kept by the
  // condition likewise; null if none.
  const std::string* text_key = nullptr;
};

// A bound a top-level conjunct (joined to the rest only by `and`) puts on a
// column: `column op value` or `value op column` with op one of <, <=, >, >=
// and the value exactly of the column's type (as for EqualityTerm), or = on
// a floating zero as both bounds; or
// `column like pattern` on a Text column whose constant pattern begins with
// fixed characters. Every row the clause keeps has a value, not Null, within
// it, so an index led by that column can seek the range; the clause must
// still be tested on each row found. Only for the types whose index keys
// follow their order: the numbers, Date/Time and Text.
struct RangeTerm {
  enum class Kind : uint8_t {
    kLower,   // column > value, or >= when inclusive
    kUpper,   // column < value, or <= when inclusive
    kPrefix,  // the text's key begins with `primaries`
  };
  size_t column = 0;
  Kind kind = Kind::kLower;
  bool inclusive = false;
  // kLower and kUpper: as EqualityTerm's.
  const Variant& value() const { return constant != nullptr ? *constant : converted; }
  const Variant* constant = nullptr;
  Variant converted;
  const std::string* text_key = nullptr;
  // kPrefix: the primary weights of the pattern's fixed beginning
  // (AppendGeneral97Primaries): every text the pattern matches has a key
  // that begins with them.
  std::string primaries;
};

// A where clause that is one Like test, `column [not] like 'pattern'`, on a
// Text column with a constant pattern. A row passes exactly when that
// column is not Null and pattern->Matches(its code-page text) != negated.
struct LikeTest {
  size_t column = 0;
  const LikePattern* pattern = nullptr;
  bool negated = false;
};

struct Program;  // the compiled form, db/sql/program.h

class Condition {
 public:
  Condition();  // no where clause: every row passes

  // `where` may be null. The Expr tree need not outlive the Condition.
  static Status Compile(const Expr* where, const Scope& scope, Condition* out);
  // Binds this condition to other parameter values, as Compile would give
  // it with them (the same errors included) but without resolving names
  // again: when each value is of the same kind (Variant alternative) as the
  // one it was compiled with; otherwise *rebound is false and nothing
  // changes. Copies of the condition keep their values. After a failure the
  // condition must be bound again (or compiled) before it is used.
  Status Rebind(const std::vector<Variant>& params, bool* rebound);

  Truth Evaluate(const RowValues& row) const;
  bool Matches(const RowValues& row) const { return Evaluate(row) == Truth::kTrue; }

  // The column indexes the condition reads, ascending, each once.
  const std::vector<size_t>& columns_read() const;
  // See EqualityTerm; in the clause's order, each column at most once.
  std::vector<EqualityTerm> EqualityTerms() const;
  // The same into *out (cleared first), reusing its room.
  void EqualityTerms(std::vector<EqualityTerm>* out) const;
  // See RangeTerm; in the clause's order, into *out (cleared first).
  void RangeTerms(std::vector<RangeTerm>* out) const;
  // See LikeTest; false for any other clause. The pattern is this
  // condition's own: valid while it lives and is not bound again.
  [[nodiscard]] bool AsLikeTest(LikeTest* out) const;

 private:
  // Shared by copies; changed only by Rebind, and in place only when no
  // copy shares it.
  std::shared_ptr<Program> program_;
};

// A value to store: one of Insert's values or the right side of an Update's
// `set A = ...` (a literal, a parameter, or a column of the row itself).
// Conversion to the target column's type is CoerceToColumn's (coerce.h).
class ValueExpr {
 public:
  static Status Compile(const Expr& value, const Scope& scope, ValueExpr* out);
  // `row` may be null when reads_row() is false.
  Variant Evaluate(const RowValues* row) const;
  bool reads_row() const;

 private:
  std::shared_ptr<const Program> program_;
};

}  // namespace jet::sql
