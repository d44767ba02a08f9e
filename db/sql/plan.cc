// Planning from a compiled where clause: equality and range terms for index
// seeks (the `column = constant`, `column < constant`, ... and `column like
// 'prefix*'` conjuncts at its top level), and clauses that are one Like test,
// which scans run without the evaluator.
#include "db/sql/coerce.h"
#include "db/sql/compare.h"
#include "db/sql/eval.h"
#include "db/sql/program.h"
#include "db/text/collation.h"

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
template <typename Term>
bool ExactlyOfColumnType(const Program& p, const Node& column, const Node& constant, Term* out) {
  if (IsNull(constant.constant)) return false;
  if (std::holds_alternative<std::string>(constant.constant) && !constant.constant_in_cp)
    return false;
  if (OfColumnType(constant.constant, column.column_type)) {  // nothing to convert or compare
    out->constant = &constant.constant;
  } else {
    std::string why;
    if (!ConvertToType(constant.constant, column.column_type, &out->converted, &why)) return false;
    if (CompareValues(out->converted, constant.constant, p.code_page) != 0) return false;
  }
  // The constant itself, unconverted: its key is the value's key.
  if (constant.constant_in_cp && std::holds_alternative<std::string>(constant.constant) &&
      std::holds_alternative<std::string>(out->value()))
    out->text_key = &constant.constant_key;
  return true;
}

// A `column op constant` comparison (either way round) at node n: the
// column's and the constant's nodes, and op as read from the column's side.
bool ColumnAgainstConstant(const Program& p, const Node& n, const Node** column,
                           const Node** constant, CompareOp* op) {
  if (n.op != NodeOp::kCompare) return false;
  *column = &p.nodes[static_cast<size_t>(n.left)];
  *constant = &p.nodes[static_cast<size_t>(n.right)];
  *op = n.cmp;
  if ((*column)->op != NodeOp::kColumn) {
    std::swap(*column, *constant);
    switch (n.cmp) {  // `5 < A` is `A > 5`
      case CompareOp::kLt: *op = CompareOp::kGt; break;
      case CompareOp::kLe: *op = CompareOp::kGe; break;
      case CompareOp::kGt: *op = CompareOp::kLt; break;
      case CompareOp::kGe: *op = CompareOp::kLe; break;
      default: break;
    }
  }
  return (*column)->op == NodeOp::kColumn && (*constant)->op == NodeOp::kConst;
}

// Single, Double and Date/Time values of zero: the two zeros compare equal
// but their index keys differ, so `= 0` is no key prefix but a range.
bool IsFloatingZero(const Variant& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d == 0;
  if (const auto* f = std::get_if<float>(&v)) return *f == 0;
  if (const auto* t = std::get_if<DateTime>(&v)) return t->days == 0;
  return false;
}

void Collect(const Program& p, int i, std::vector<EqualityTerm>* terms) {
  const Node& n = p.nodes[static_cast<size_t>(i)];
  if (n.op == NodeOp::kAnd) {
    Collect(p, n.left, terms);
    Collect(p, n.right, terms);
    return;
  }
  const Node *column = nullptr, *constant = nullptr;
  CompareOp op = CompareOp::kEq;
  if (!ColumnAgainstConstant(p, n, &column, &constant, &op) || op != CompareOp::kEq) return;
  for (const EqualityTerm& t : *terms)
    if (t.column == column->column) return;
  // Built in place (its Variant is costly to move) and dropped if it fails.
  EqualityTerm& term = terms->emplace_back();
  term.column = column->column;
  if (!ExactlyOfColumnType(p, *column, *constant, &term) || IsFloatingZero(term.value()))
    terms->pop_back();
}

// The types whose index keys run in the order of their values (Yes/No's
// run the other way; Binary and GUID have no order in a comparison).
bool KeysFollowOrder(ColumnType t) {
  switch (t) {
    case ColumnType::kByte:
    case ColumnType::kInteger:
    case ColumnType::kLong:
    case ColumnType::kCurrency:
    case ColumnType::kSingle:
    case ColumnType::kDouble:
    case ColumnType::kDateTime:
    case ColumnType::kText: return true;
    default: return false;
  }
}

void CollectBound(const Program& p, const Node& n, std::vector<RangeTerm>* terms) {
  const Node *column = nullptr, *constant = nullptr;
  CompareOp op = CompareOp::kEq;
  if (!ColumnAgainstConstant(p, n, &column, &constant, &op)) return;
  if (op == CompareOp::kNe || !KeysFollowOrder(column->column_type)) return;
  RangeTerm& term = terms->emplace_back();
  term.column = column->column;
  term.kind = op == CompareOp::kLt || op == CompareOp::kLe ? RangeTerm::Kind::kUpper
                                                           : RangeTerm::Kind::kLower;
  term.inclusive = op != CompareOp::kLt && op != CompareOp::kGt;
  if (!ExactlyOfColumnType(p, *column, *constant, &term)) {
    terms->pop_back();
  } else if (op == CompareOp::kEq) {  // a floating zero as two bounds, else an equality term
    if (!IsFloatingZero(term.value())) {
      terms->pop_back();
      return;
    }
    RangeTerm upper = term;
    upper.kind = RangeTerm::Kind::kUpper;
    terms->push_back(std::move(upper));
  }
}

// `column like 'abc*'`: the pattern's fixed beginning as primary weights.
// One that weighs nothing (blanks only) bounds nothing.
void CollectPrefix(const Program& p, const Node& n, std::vector<RangeTerm>* terms) {
  if (n.negated || n.pattern < 0) return;
  const Node& column = p.nodes[static_cast<size_t>(n.left)];
  if (column.op != NodeOp::kColumn || column.column_type != ColumnType::kText) return;
  const LikePattern& pattern = p.patterns[static_cast<size_t>(n.pattern)];
  if (pattern.fixed_prefix().empty()) return;
  RangeTerm term;
  term.column = column.column;
  term.kind = RangeTerm::Kind::kPrefix;
  AppendGeneral97Primaries(pattern.fixed_prefix(), &term.primaries);
  if (!term.primaries.empty()) terms->push_back(std::move(term));
}

void CollectRanges(const Program& p, int i, std::vector<RangeTerm>* terms) {
  const Node& n = p.nodes[static_cast<size_t>(i)];
  if (n.op == NodeOp::kAnd) {
    CollectRanges(p, n.left, terms);
    CollectRanges(p, n.right, terms);
  } else if (n.op == NodeOp::kCompare) {
    CollectBound(p, n, terms);
  } else if (n.op == NodeOp::kLike) {
    CollectPrefix(p, n, terms);
  }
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

void Condition::RangeTerms(std::vector<RangeTerm>* out) const {
  out->clear();
  if (program_->root >= 0) CollectRanges(*program_, program_->root, out);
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
