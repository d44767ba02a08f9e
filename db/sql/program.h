// Program: the compiled form of a where clause or value (internal to the
// evaluator: eval_compile.cc builds it, eval.cc runs it, plan.cc reads it).
//
// Nodes live in one vector and refer to their operands by index, so that a
// Program copies and destroys without recursion; `root` is the top node.
#pragma once

#include <string>
#include <vector>

#include "db/codepage.h"
#include "db/sql/ast.h"
#include "db/sql/eval.h"
#include "db/sql/like.h"
#include "db/variant.h"

namespace jet::sql {

enum class NodeOp : uint8_t {
  kColumn,   // column
  kConst,    // constant (a literal, or a bound parameter)
  kCompare,  // cmp, left, right
  kLike,     // negated, left, right; pattern >= 0 when the pattern is constant
  kIsNull,   // negated, left
  kAnd,      // left, right
  kOr,       // left, right
  kNot,      // left
};

struct Node {
  NodeOp op = NodeOp::kConst;
  CompareOp cmp = CompareOp::kEq;
  bool negated = false;
  int left = -1;
  int right = -1;
  size_t column = 0;
  ColumnType column_type = ColumnType::kText;
  Variant constant;
  // Text constants in code-page bytes, converted once; constant_in_cp is
  // false when the code page cannot hold the text.
  std::string constant_cp;
  bool constant_in_cp = false;
  // Its General97Key, so that a scan builds only the row's key: text order
  // is the order of these keys (db/collation.cc).
  std::string constant_key;
  bool from_param = false;  // kConst: bound to a `?` (converts to its partner's type)
  int pattern = -1;         // index into Program::patterns
  // What binding other values (Condition::Rebind) repeats: for a `?`, its
  // index and the type it converted to, if it did; for a Like whose
  // pattern is a `?`, the pattern's position (for messages).
  int param = -1;
  bool converts = false;
  ColumnType convert_type = ColumnType::kText;
  size_t position = 0;  // of the test that converted it, or of the pattern
};

struct Program {
  std::vector<Node> nodes;
  std::vector<LikePattern> patterns;
  std::vector<size_t> columns_read;
  int root = -1;  // -1: no condition (always true)
  CodePage code_page;
  std::vector<size_t> param_kinds;  // Variant::index() of each value bound
};

}  // namespace jet::sql
