// The parsed form of a Jet SQL statement.
//
// Expressions are trees of Expr; every statement is one struct of Statement's
// variant. Names are kept as written (letter case included); whoever
// resolves them ignores letter case. Parameters (`?`) are numbered from 0 in
// the order they appear in the text, so values bind by that order.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "db/variant.h"

namespace jet::sql {

enum class ExprKind {
  kColumn,   // name (and qualifier, if written as T.A)
  kLiteral,  // value, source text
  kParam,    // param_index
  kCompare,  // op, left, right
  kLike,     // negated, left (text), right (pattern)
  kIsNull,   // negated, left
  kAnd,      // left, right
  kOr,       // left, right
  kNot,      // left
};

enum class CompareOp { kEq, kNe, kLt, kLe, kGt, kGe };

struct Expr {
  ExprKind kind = ExprKind::kLiteral;
  std::string name;       // kColumn
  std::string qualifier;  // kColumn: the table before the dot, or empty
  Variant value;          // kLiteral: Null, bool, int32, double, text or DateTime
  std::string source;     // kLiteral: the literal as written, e.g. 'O''Brien', -1, Yes
  int param_index = -1;   // kParam
  CompareOp op = CompareOp::kEq;
  bool negated = false;  // kLike (not like), kIsNull (is not null)
  std::unique_ptr<Expr> left;
  std::unique_ptr<Expr> right;
  size_t position = 0;  // 1-based character position where it starts
};
using ExprPtr = std::unique_ptr<Expr>;

struct SelectStatement {
  std::string table;
  std::vector<std::string> columns;  // empty: `*`
  ExprPtr where;                     // null: every row
};

struct DeleteStatement {
  std::string table;
  ExprPtr where;
};

struct InsertStatement {
  std::string table;
  std::vector<std::string> columns;  // empty: every column, in table order
  std::vector<ExprPtr> values;       // literals and parameters, one per column
};

struct Assignment {
  std::string column;
  ExprPtr value;  // a literal, a parameter or a column of the row
};

struct UpdateStatement {
  std::string table;
  std::vector<Assignment> assignments;
  ExprPtr where;
};

struct ColumnDefinition {
  std::string name;
  ColumnType type = ColumnType::kText;
  int size = 0;              // Text and Binary: width in characters/bytes; 0 otherwise
  bool auto_number = false;  // `counter`: a Long the engine numbers
  bool not_null = false;
  bool unique = false;
  bool primary_key = false;
  bool has_default = false;
  std::string default_text;  // as written: 0, "abc", 'abc', Yes, #1/2/2003#
  Variant default_value;     // the same literal, read
};

enum class ConstraintKind { kPrimaryKey, kUnique };

struct TableConstraint {
  std::string name;  // may be empty for a column's own `unique`/`primary key`
  ConstraintKind kind = ConstraintKind::kPrimaryKey;
  std::vector<std::string> columns;
};

struct CreateTableStatement {
  std::string table;
  std::vector<ColumnDefinition> columns;
  // Only `constraint N ...` clauses, at table or column level; a column's
  // bare `unique` or `primary key` is flagged on the column instead.
  std::vector<TableConstraint> constraints;
};

struct IndexColumn {
  std::string name;
  bool descending = false;
};

struct CreateIndexStatement {
  std::string index;
  std::string table;
  std::vector<IndexColumn> columns;
  bool unique = false;
  bool primary = false;        // `with primary` (implies unique)
  bool disallow_null = false;  // `with disallow null`
  bool ignore_null = false;    // `with ignore null`
};

using StatementBody = std::variant<SelectStatement, DeleteStatement, InsertStatement,
                                   UpdateStatement, CreateTableStatement, CreateIndexStatement>;

struct Statement {
  StatementBody body;
  int parameter_count = 0;  // the `?` marks in the text
};

// A compact, stable rendering of an expression, for tests and diagnostics:
// (and (= [A] 'x') (like [B] ?0)), (is-null [C]), #2026-12-18#, 12.5, null.
std::string ToString(const Expr& e);

}  // namespace jet::sql
