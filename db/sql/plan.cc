// Planning from a compiled where clause: equality terms for index seeks
// (the `column = constant` conjuncts at its top level), and clauses that are
// one Like test, which scans run without the evaluator.
#include "db/sql/coerce.h"
#include "db/sql/compare.h"
#include "db/sql/eval.h"
#include "db/sql/program.h"

namespace jet::sql {
namespace {

// Whether `v` already holds the alternative a column of type `t` decodes to.
bool OfColumnType(const Variant& v, ColumnType t) {
  switch (t) {
    case ColumnType::kText:
    case ColumnType::kMemo: return std::holds_alternative<std::string>(v);
    case ColumnType::kLong: return std::holds_alternative<int32_t>(v);
    case ColumnType::kInteger: return std::holds_alternative<int16_t>(v);
    case ColumnType::kByte: return std::holds_alternative<uint8_t>(v);
    case ColumnType::kDouble: return std::holds_alternative<double>(v);
    case ColumnType::kDateTime: return std::holds_alternative<DateTime>(v);
    case ColumnType::kGuid: return std::holds_alternative<Guid>(v);
    default: return false;  // the rest go through the conversion
  }
}

// The constant as a value of the column's type, when it is exactly that
// value: `Long = 2.5` or `Yes/No = 1` can match no row and gives no term,
// nor does text the code page cannot hold. The constant itself is taken
// when it needs no conversion.
bool ExactlyOfColumnType(const Program& p, const Node& column, const Node& constant,
                         EqualityTerm* out) {
  if (IsNull(constant.constant)) return false;
  if (std::holds_alternative<std::string>(constant.constant) && !constant.constant_in_cp)
    return false;
  if (OfColumnType(constant.constant, column.column_type)) {  // nothing to convert or compare
    out->constant = &constant.constant;
    return true;
  }
  std::string why;
  if (!ConvertToType(constant.constant, column.column_type, &out->converted, &why)) return false;
  return CompareValues(out->converted, constant.constant, p.code_page) == 0;
}

void Collect(const Program& p, int i, std::vector<EqualityTerm>* terms) {
  const Node& n = p.nodes[static_cast<size_t>(i)];
  if (n.op == NodeOp::kAnd) {
    Collect(p, n.left, terms);
    Collect(p, n.right, terms);
    return;
  }
  if (n.op != NodeOp::kCompare || n.cmp != CompareOp::kEq) return;
  const Node* column = &p.nodes[static_cast<size_t>(n.left)];
  const Node* constant = &p.nodes[static_cast<size_t>(n.right)];
  if (column->op != NodeOp::kColumn) std::swap(column, constant);
  if (column->op != NodeOp::kColumn || constant->op != NodeOp::kConst) return;
  for (const EqualityTerm& t : *terms)
    if (t.column == column->column) return;
  // Built in place (its Variant is costly to move) and dropped if it fails.
  EqualityTerm& term = terms->emplace_back();
  term.column = column->column;
  if (!ExactlyOfColumnType(p, *column, *constant, &term)) {
    terms->pop_back();
    return;
  }
  // The constant itself, unconverted: its key is the value's key.
  if (constant->constant_in_cp && std::holds_alternative<std::string>(constant->constant) &&
      std::holds_alternative<std::string>(term.value()))
    term.text_key = &constant->constant_key;
}

}  // namespace

std::vector<EqualityTerm> Condition::EqualityTerms() const {
  std::vector<EqualityTerm> terms;
  EqualityTerms(&terms);
  return terms;
}

void Condition::EqualityTerms(std::vector<EqualityTerm>* out) const {
  out->clear();
  // At most one per comparison, and each comparison has two operands.
  out->reserve(program_->nodes.size() / 3);
  if (program_->root >= 0) Collect(*program_, program_->root, out);
}

bool Condition::AsLikeTest(LikeTest* out) const {
  const Program& p = *program_;
  if (p.root < 0) return false;
  const Node& like = p.nodes[static_cast<size_t>(p.root)];
  if (like.op != NodeOp::kLike || like.pattern < 0) return false;
  const Node& column = p.nodes[static_cast<size_t>(like.left)];
  if (column.op != NodeOp::kColumn || column.column_type != ColumnType::kText) return false;
  out->column = column.column;
  out->pattern = &p.patterns[static_cast<size_t>(like.pattern)];
  out->negated = like.negated;
  return true;
}

}  // namespace jet::sql
