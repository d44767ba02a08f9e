// Running compiled Programs on a row: three-valued logic, the comparison
// rules of compare.h and the Like rules of like.h.
#include "db/sql/eval.h"

#include "db/text/collation.h"
#include "db/sql/coerce.h"
#include "db/sql/compare.h"
#include "db/sql/program.h"

namespace jet::sql {
namespace {

Truth FromBool(bool b) { return b ? Truth::kTrue : Truth::kFalse; }

Truth Negate(Truth t) {
  if (t == Truth::kNull) return t;
  return t == Truth::kTrue ? Truth::kFalse : Truth::kTrue;
}

bool Holds(CompareOp op, int c) {
  switch (op) {
    case CompareOp::kEq: return c == 0;
    case CompareOp::kNe: return c != 0;
    case CompareOp::kLt: return c < 0;
    case CompareOp::kLe: return c <= 0;
    case CompareOp::kGt: return c > 0;
    case CompareOp::kGe: return c >= 0;
  }
  return false;
}

class Evaluator {
 public:
  Evaluator(const Program& p, const RowValues* row) : p_(p), row_(row) {}

  Truth Test(int i) {
    const Node& n = p_.nodes[static_cast<size_t>(i)];
    switch (n.op) {
      case NodeOp::kAnd: {
        Truth l = Test(n.left);
        if (l == Truth::kFalse) return l;
        Truth r = Test(n.right);
        if (r == Truth::kFalse) return r;
        return l == Truth::kNull || r == Truth::kNull ? Truth::kNull : Truth::kTrue;
      }
      case NodeOp::kOr: {
        Truth l = Test(n.left);
        if (l == Truth::kTrue) return l;
        Truth r = Test(n.right);
        if (r == Truth::kTrue) return r;
        return l == Truth::kNull || r == Truth::kNull ? Truth::kNull : Truth::kFalse;
      }
      case NodeOp::kNot: return Negate(Test(n.left));
      case NodeOp::kCompare: return Compare(n);
      case NodeOp::kLike: return Like(n);
      case NodeOp::kIsNull: {
        Variant scratch;
        return FromBool(IsNull(Value(n.left, &scratch)) != n.negated);
      }
      case NodeOp::kColumn:
      case NodeOp::kConst: return TruthOf(Value(i, nullptr));
    }
    return Truth::kNull;
  }

  // The value of node i; a test yields Yes/No (or Null) through `scratch`.
  const Variant& Value(int i, Variant* scratch) {
    const Node& n = p_.nodes[static_cast<size_t>(i)];
    if (n.op == NodeOp::kColumn) return row_->Value(n.column);
    if (n.op == NodeOp::kConst) return n.constant;
    Truth t = Test(i);
    *scratch = t == Truth::kNull ? Variant(Null{}) : Variant(t == Truth::kTrue);
    return *scratch;
  }

 private:
  static Truth TruthOf(const Variant& v) {
    if (IsNull(v)) return Truth::kNull;
    if (const auto* b = std::get_if<bool>(&v)) return FromBool(*b);
    std::optional<int> c = CompareValues(v, Variant(int32_t{0}), CodePage());
    if (!c) return Truth::kNull;
    return FromBool(*c != 0);
  }

  // The text of node i in code-page bytes (constants were converted once).
  bool TextOf(int i, const Variant& v, std::string* scratch, std::string_view* out) {
    const Node& n = p_.nodes[static_cast<size_t>(i)];
    if (n.op == NodeOp::kConst && std::holds_alternative<std::string>(n.constant)) {
      *out = n.constant_in_cp ? std::string_view(n.constant_cp)
                              : std::string_view(std::get<std::string>(n.constant));
      return n.constant_in_cp;
    }
    if (const auto* s = std::get_if<std::string>(&v))
      return ToCodePage(*s, p_.code_page, scratch, out);
    *scratch = ValueToText(v);  // numbers and dates, for Like: ASCII
    *out = *scratch;
    return true;
  }

  // Text against a text constant: only the row's key is built.
  std::optional<int> CompareWithKey(const Node& n, const Variant& a, const Variant& b) {
    const Node& l = p_.nodes[static_cast<size_t>(n.left)];
    const Node& r = p_.nodes[static_cast<size_t>(n.right)];
    bool key_left = l.op == NodeOp::kConst && l.constant_in_cp;
    bool key_right = r.op == NodeOp::kConst && r.constant_in_cp;
    if (key_left == key_right) return std::nullopt;
    const std::string& key = key_left ? l.constant_key : r.constant_key;
    std::string scratch;
    std::string_view text;
    if (!ToCodePage(std::get<std::string>(key_left ? b : a), p_.code_page, &scratch, &text))
      return std::nullopt;
    const int c = CompareTextWithKey(text, key);
    return key_left ? -c : c;
  }

  // The stored code-page bytes of a Text column node, when the row has them.
  bool StoredText(int i, std::string_view* out) const {
    const Node& n = p_.nodes[static_cast<size_t>(i)];
    return n.op == NodeOp::kColumn && n.column_type == ColumnType::kText &&
           row_->StoredText(n.column, out);
  }

  // A comparison with stored text on one side or both; nullopt when the
  // other side is not text in the code page (then the values decide).
  std::optional<Truth> CompareStored(const Node& n) {
    std::string_view sa, sb;
    const bool has_a = StoredText(n.left, &sa);
    const bool has_b = StoredText(n.right, &sb);
    if (!has_a && !has_b) return std::nullopt;
    if (has_a && has_b) return FromBool(Holds(n.cmp, CompareTextBytes(sa, sb)));
    const int other_i = has_a ? n.right : n.left;
    Variant scratch;
    const Variant& other = Value(other_i, &scratch);
    if (IsNull(other)) return Truth::kNull;
    if (!std::holds_alternative<std::string>(other)) return std::nullopt;
    const Node& o = p_.nodes[static_cast<size_t>(other_i)];
    std::string_view stored = has_a ? sa : sb;
    int c = 0;
    if (o.op == NodeOp::kConst && o.constant_in_cp) {
      // Equal bytes have equal keys, and a row found by a seek mostly holds
      // the very text sought: no key to build then.
      if (stored != o.constant_cp) c = CompareTextWithKey(stored, o.constant_key);
    } else {
      std::string text_scratch;
      std::string_view text;
      if (!TextOf(other_i, other, &text_scratch, &text)) return std::nullopt;
      c = CompareTextBytes(stored, text);
    }
    return FromBool(Holds(n.cmp, has_a ? c : -c));
  }

  Truth Compare(const Node& n) {
    if (std::optional<Truth> t = CompareStored(n)) return *t;
    Variant sa, sb;
    const Variant& a = Value(n.left, &sa);
    const Variant& b = Value(n.right, &sb);
    if (IsNull(a) || IsNull(b)) return Truth::kNull;
    if (std::holds_alternative<std::string>(a) && std::holds_alternative<std::string>(b)) {
      if (std::optional<int> c = CompareWithKey(n, a, b)) return FromBool(Holds(n.cmp, *c));
      std::string ta, tb;
      std::string_view va, vb;
      bool ok_a = TextOf(n.left, a, &ta, &va);
      bool ok_b = TextOf(n.right, b, &tb, &vb);
      int c = ok_a && ok_b ? CompareTextBytes(va, vb)
                           : CompareTextBytes(std::get<std::string>(a), std::get<std::string>(b));
      return FromBool(Holds(n.cmp, c));
    }
    std::optional<int> c = CompareValues(a, b, p_.code_page);
    if (!c) return Truth::kNull;
    return FromBool(Holds(n.cmp, *c));
  }

  Truth Like(const Node& n) {
    Variant sa, sb;
    std::string text_scratch;
    std::string_view text;
    if (!StoredText(n.left, &text)) {
      const Variant& a = Value(n.left, &sa);
      if (IsNull(a)) return Truth::kNull;
      // Text the code page cannot hold has a character no pattern can match
      // but `*`; matching its UTF-8 bytes comes closest.
      TextOf(n.left, a, &text_scratch, &text);
    }
    const Variant& b = Value(n.right, &sb);
    if (IsNull(b)) return Truth::kNull;
    bool matched = false;
    if (n.pattern >= 0) {
      matched = p_.patterns[static_cast<size_t>(n.pattern)].Matches(text);
    } else {
      LikePattern pattern;
      if (!LikePattern::Compile(ValueToText(b), p_.code_page, &pattern).ok())
        return Truth::kNull;  // a row's own pattern that is malformed matches nothing
      matched = pattern.Matches(text);
    }
    return FromBool(matched != n.negated);
  }

  const Program& p_;
  const RowValues* row_;
};

}  // namespace

Truth Condition::Evaluate(const RowValues& row) const {
  if (program_->root < 0) return Truth::kTrue;
  return Evaluator(*program_, &row).Test(program_->root);
}

const std::vector<size_t>& Condition::columns_read() const { return program_->columns_read; }

Variant ValueExpr::Evaluate(const RowValues* row) const {
  if (!program_ || program_->root < 0) return Null{};
  if (row == nullptr && reads_row()) return Null{};
  Variant scratch;
  return Evaluator(*program_, row).Value(program_->root, &scratch);
}

bool ValueExpr::reads_row() const { return program_ && !program_->columns_read.empty(); }

}  // namespace jet::sql
