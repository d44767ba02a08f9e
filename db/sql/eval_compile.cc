// Compiling expressions into Programs: name resolution, parameter binding and
// the type rules stated in eval.h.
#include <algorithm>

#include "db/text/collation.h"
#include "db/sql/coerce.h"
#include "db/sql/compare.h"
#include "db/sql/eval.h"
#include "db/sql/program.h"

namespace jet::sql {
namespace {

bool IsWholeNumberType(ColumnType t) {
  return t == ColumnType::kByte || t == ColumnType::kInteger || t == ColumnType::kLong;
}

// The column type a constant behaves as, when a parameter converts to it.
ColumnType TypeOfValue(const Variant& v) {
  if (std::holds_alternative<std::string>(v)) return ColumnType::kText;
  if (std::holds_alternative<bool>(v)) return ColumnType::kBoolean;
  if (std::holds_alternative<DateTime>(v)) return ColumnType::kDateTime;
  if (std::holds_alternative<Binary>(v)) return ColumnType::kBinary;
  if (std::holds_alternative<Guid>(v)) return ColumnType::kGuid;
  return ColumnType::kDouble;
}

// One node per expression.
size_t CountNodes(const Expr& e) {
  return 1 + (e.left ? CountNodes(*e.left) : 0) + (e.right ? CountNodes(*e.right) : 0);
}

std::string At(size_t position) { return " at position " + std::to_string(position); }
std::string At(const Expr& e) { return At(e.position); }

Status Mismatch(size_t position, const std::string& detail) {
  return Status::Error(err::kTypeMismatch, "Data type mismatch in criteria expression" +
                                               At(position) + ": " + detail + ".");
}

// A constant and its code-page forms (into the node's strings, reusing
// their room: binding again sets them for every run of a statement).
void SetConstant(Node* n, const Variant& v, const CodePage& code_page) {
  n->constant = v;
  n->constant_cp.clear();
  n->constant_key.clear();
  n->constant_in_cp = false;
  if (const auto* s = std::get_if<std::string>(&n->constant)) {
    std::string_view view;
    n->constant_in_cp = ToCodePage(*s, code_page, &n->constant_cp, &view);
    if (n->constant_in_cp) {
      n->constant_cp.assign(view);
      n->constant_key = General97Key(n->constant_cp);
    }
  }
}

// A parameter takes its partner's type when their kinds differ. Against a
// whole-number column a fraction stays a Double, so that 2.5 finds no 2.
// `position` is the test's, for the message.
Status ConvertParameter(const Variant& original, ColumnType type, const CodePage& code_page,
                        size_t position, Variant* converted) {
  std::string why;
  if (IsWholeNumberType(type) && std::holds_alternative<std::string>(original)) {
    Variant number, whole;
    if (!ConvertToType(original, ColumnType::kDouble, &number, &why))
      return Mismatch(position, DescribeValue(original) + " is " + why + " (compared with " +
                                    ColumnTypeName(type) + ")");
    bool exact =
        ConvertToType(number, type, &whole, &why) && CompareValues(whole, number, code_page) == 0;
    // A fraction, or a number outside the type, compares as a Double.
    *converted = exact ? whole : number;
  } else if (!ConvertToType(original, type, converted, &why)) {
    return Mismatch(position, DescribeValue(original) + " is " + why + " (compared with " +
                                  ColumnTypeName(type) + ")");
  }
  return Status::OK();
}

Status CompilePattern(const Variant& pattern, const CodePage& code_page, size_t position,
                      LikePattern* out) {
  Status s = LikePattern::Compile(ValueToText(pattern), code_page, out);
  if (s.ok()) return s;
  return Status::Error(s.number(),
                       s.description() + " (position " + std::to_string(position) + ")");
}

class Compiler {
 public:
  Compiler(const Scope& scope, Program* p) : scope_(scope), p_(p) {}

  // The top-level entry points reserve room for the nodes first: a Node is
  // large, and growing the vector node by node moves every one again.
  Status TopCondition(const Expr& e, int* out) {
    p_->nodes.reserve(CountNodes(e));
    return Condition(e, out);
  }

  Status Condition(const Expr& e, int* out) {
    JET_RETURN_IF_ERROR(Compile(e, out));
    return CheckTruthValue(e, *out);
  }

  Status Value(const Expr& e, int* out) {
    if (e.kind != ExprKind::kColumn && e.kind != ExprKind::kLiteral && e.kind != ExprKind::kParam)
      return Status::Error(err::kSyntaxError, "Syntax error in query" + At(e) +
                                                  ": expected a value, a parameter or a column.");
    p_->nodes.reserve(CountNodes(e));
    return Compile(e, out);
  }

  void Finish() {
    std::sort(columns_.begin(), columns_.end());
    columns_.erase(std::unique(columns_.begin(), columns_.end()), columns_.end());
    p_->columns_read = columns_;
  }

 private:
  int Add(Node n) {
    p_->nodes.push_back(std::move(n));
    return static_cast<int>(p_->nodes.size() - 1);
  }
  Node& N(int i) { return p_->nodes[static_cast<size_t>(i)]; }

  ValueClass ClassOfNode(int i) {
    const Node& n = N(i);
    if (n.op == NodeOp::kColumn) return ClassOfType(n.column_type);
    if (n.op == NodeOp::kConst) return ClassOf(n.constant);
    return ValueClass::kNumber;  // a test used as a value is Yes/No
  }

  std::string Describe(int i) {
    const Node& n = N(i);
    if (n.op == NodeOp::kColumn)
      return "column '" + (*scope_.columns)[n.column].name + "' (" + ColumnTypeName(n.column_type) +
             ")";
    if (n.op == NodeOp::kConst) return DescribeValue(n.constant);
    return "a Yes/No test";
  }

  Status Mismatch(const Expr& e, const std::string& detail) {
    return sql::Mismatch(e.position, detail);
  }

  Status Compile(const Expr& e, int* out) {
    switch (e.kind) {
      case ExprKind::kColumn: return Column(e, out);
      case ExprKind::kLiteral: return Constant(e.value, false, out);
      case ExprKind::kParam: return Parameter(e, out);
      case ExprKind::kCompare: return Comparison(e, out);
      case ExprKind::kLike: return Like(e, out);
      case ExprKind::kIsNull: return NullTest(e, out);
      case ExprKind::kAnd:
      case ExprKind::kOr:
      case ExprKind::kNot: return Logic(e, out);
    }
    return Status::Error(err::kInternal, "Unknown expression kind.");
  }

  Status Column(const Expr& e, int* out) {
    std::optional<size_t> index;
    if (e.qualifier.empty() || NamesEqual(e.qualifier, scope_.table))
      index = FindColumn(*scope_.columns, e.name);
    if (!index) {
      std::string shown = (e.qualifier.empty() ? "" : e.qualifier + ".") + e.name;
      // Jet reads a name it cannot resolve as a parameter left without value.
      return Status::Error(err::kTooFewParameters, "Too few parameters. Expected 1: '" + shown +
                                                       "'" + At(e) + " is not a column of table '" +
                                                       std::string(scope_.table) + "'.");
    }
    Node n;
    n.op = NodeOp::kColumn;
    n.column = *index;
    n.column_type = (*scope_.columns)[*index].type;
    columns_.push_back(*index);
    *out = Add(std::move(n));
    return Status::OK();
  }

  Status Parameter(const Expr& e, int* out) {
    size_t given = scope_.params == nullptr ? 0 : scope_.params->size();
    if (e.param_index < 0 || static_cast<size_t>(e.param_index) >= given)
      return Status::Error(err::kTooFewParameters, "Too few parameters. Expected " +
                                                       std::to_string(e.param_index + 1) + ", " +
                                                       std::to_string(given) + " given.");
    JET_RETURN_IF_ERROR(Constant((*scope_.params)[static_cast<size_t>(e.param_index)], true, out));
    N(*out).param = e.param_index;
    return Status::OK();
  }

  Status Constant(const Variant& v, bool from_param, int* out) {
    Node n;
    n.op = NodeOp::kConst;
    n.from_param = from_param;
    SetConstant(&n, v, scope_.code_page);
    *out = Add(std::move(n));
    return Status::OK();
  }

  Status ConvertParameter(const Expr& e, int param, ColumnType type) {
    Node& n = N(param);
    n.converts = true;
    n.convert_type = type;
    n.position = e.position;
    Variant converted;
    JET_RETURN_IF_ERROR(
        sql::ConvertParameter(n.constant, type, scope_.code_page, e.position, &converted));
    SetConstant(&n, converted, scope_.code_page);
    return Status::OK();
  }

  // Applies the conversion rules to the two operands of a comparison.
  Status Reconcile(const Expr& e, int l, int r) {
    ValueClass cl = ClassOfNode(l), cr = ClassOfNode(r);
    if (cl == ValueClass::kNull || cr == ValueClass::kNull) return Status::OK();
    for (int pass = 0; pass < 2 && cl != cr; ++pass) {
      int param = pass == 0 ? l : r, other = pass == 0 ? r : l;
      if (N(param).op != NodeOp::kConst || !N(param).from_param) continue;
      if (N(other).op == NodeOp::kColumn) {
        JET_RETURN_IF_ERROR(ConvertParameter(e, param, N(other).column_type));
      } else if (N(other).op == NodeOp::kConst) {
        JET_RETURN_IF_ERROR(ConvertParameter(e, param, TypeOfValue(N(other).constant)));
      } else {
        JET_RETURN_IF_ERROR(ConvertParameter(e, param, ColumnType::kBoolean));
      }
      cl = ClassOfNode(l);
      cr = ClassOfNode(r);
    }
    if (cl != cr) return Mismatch(e, Describe(l) + " compared with " + Describe(r));
    return Status::OK();
  }

  Status Comparison(const Expr& e, int* out) {
    int l = -1, r = -1;
    JET_RETURN_IF_ERROR(Compile(*e.left, &l));
    JET_RETURN_IF_ERROR(Compile(*e.right, &r));
    JET_RETURN_IF_ERROR(Reconcile(e, l, r));
    Node n;
    n.op = NodeOp::kCompare;
    n.cmp = e.op;
    n.left = l;
    n.right = r;
    *out = Add(std::move(n));
    return Status::OK();
  }

  // Like reads text; numbers and dates take their text form.
  Status CheckLikeOperand(const Expr& e, int i) {
    ValueClass c = ClassOfNode(i);
    if (c == ValueClass::kBinary || c == ValueClass::kGuid)
      return Mismatch(e, Describe(i) + " cannot be matched with Like");
    return Status::OK();
  }

  Status Like(const Expr& e, int* out) {
    int l = -1, r = -1;
    JET_RETURN_IF_ERROR(Compile(*e.left, &l));
    JET_RETURN_IF_ERROR(Compile(*e.right, &r));
    JET_RETURN_IF_ERROR(CheckLikeOperand(e, l));
    JET_RETURN_IF_ERROR(CheckLikeOperand(e, r));
    Node n;
    n.op = NodeOp::kLike;
    n.negated = e.negated;
    n.left = l;
    n.right = r;
    if (N(r).op == NodeOp::kConst && !IsNull(N(r).constant)) {
      LikePattern pattern;
      JET_RETURN_IF_ERROR(
          CompilePattern(N(r).constant, scope_.code_page, e.right->position, &pattern));
      n.position = e.right->position;
      p_->patterns.push_back(std::move(pattern));
      n.pattern = static_cast<int>(p_->patterns.size() - 1);
    }
    *out = Add(std::move(n));
    return Status::OK();
  }

  Status NullTest(const Expr& e, int* out) {
    Node n;
    n.op = NodeOp::kIsNull;
    n.negated = e.negated;
    JET_RETURN_IF_ERROR(Compile(*e.left, &n.left));
    *out = Add(std::move(n));
    return Status::OK();
  }

  Status Logic(const Expr& e, int* out) {
    Node n;
    n.op = e.kind == ExprKind::kAnd ? NodeOp::kAnd
                                    : (e.kind == ExprKind::kOr ? NodeOp::kOr : NodeOp::kNot);
    JET_RETURN_IF_ERROR(Condition(*e.left, &n.left));
    if (e.kind != ExprKind::kNot) JET_RETURN_IF_ERROR(Condition(*e.right, &n.right));
    *out = Add(std::move(n));
    return Status::OK();
  }

  // A value standing where a test belongs (`where Discontinued`) is true
  // when not zero; text and binary cannot stand there.
  Status CheckTruthValue(const Expr& e, int i) {
    if (N(i).op == NodeOp::kConst && N(i).from_param &&
        std::holds_alternative<std::string>(N(i).constant))
      JET_RETURN_IF_ERROR(ConvertParameter(e, i, ColumnType::kBoolean));
    ValueClass c = ClassOfNode(i);
    if (c == ValueClass::kNumber || c == ValueClass::kNull) return Status::OK();
    return Mismatch(e, Describe(i) + " is not a Yes/No value");
  }

  const Scope& scope_;
  Program* p_;
  std::vector<size_t> columns_;
};

Status CheckScope(const Scope& scope) {
  if (scope.columns == nullptr)
    return Status::Error(err::kInvalidArgument, "No columns given to compile against.");
  return Status::OK();
}

}  // namespace

// One empty program for every condition without a clause: a query holds a
// Condition before it compiles one. Rebind copies a shared program first.
Condition::Condition() {
  static const std::shared_ptr<Program> empty = std::make_shared<Program>();
  program_ = empty;
}

Status Condition::Compile(const Expr* where, const Scope& scope, Condition* out) {
  JET_RETURN_IF_ERROR(CheckScope(scope));
  auto program = std::make_shared<Program>();
  program->code_page = scope.code_page;
  if (scope.params != nullptr)
    for (const Variant& v : *scope.params) program->param_kinds.push_back(v.index());
  if (where != nullptr) {
    Compiler c(scope, program.get());
    JET_RETURN_IF_ERROR(c.TopCondition(*where, &program->root));
    c.Finish();
  }
  out->program_ = std::move(program);
  return Status::OK();
}

// Binding repeats what compiling did with the values: each `?` takes its
// new value, converted as the old one was, and a Like pattern that is a `?`
// is compiled again. Values of the same kinds take the same paths through
// the type rules, so nothing else can differ.
Status Condition::Rebind(const std::vector<Variant>& params, bool* rebound) {
  *rebound = false;
  if (params.size() != program_->param_kinds.size()) return Status::OK();
  for (size_t i = 0; i < params.size(); ++i)
    if (params[i].index() != program_->param_kinds[i]) return Status::OK();
  if (program_.use_count() > 1) program_ = std::make_shared<Program>(*program_);
  Program& p = *program_;
  // A text's code-page forms follow from it alone: the same text as the
  // last run's keeps them (a statement is often run with a value again).
  auto bind = [&p](Node* n, const Variant& value) {
    const auto* text = std::get_if<std::string>(&value);
    const auto* old = std::get_if<std::string>(&n->constant);
    if (text != nullptr && old != nullptr && *text == *old) return;
    SetConstant(n, value, p.code_page);
  };
  for (Node& n : p.nodes) {
    if (n.param < 0) continue;
    const Variant& v = params[static_cast<size_t>(n.param)];
    if (!n.converts) {
      bind(&n, v);
      continue;
    }
    Variant converted;
    JET_RETURN_IF_ERROR(ConvertParameter(v, n.convert_type, p.code_page, n.position, &converted));
    bind(&n, converted);
  }
  for (const Node& n : p.nodes) {
    if (n.op != NodeOp::kLike || n.pattern < 0) continue;
    const Node& pattern = p.nodes[static_cast<size_t>(n.right)];
    if (pattern.param < 0) continue;
    JET_RETURN_IF_ERROR(CompilePattern(pattern.constant, p.code_page, n.position,
                                       &p.patterns[static_cast<size_t>(n.pattern)]));
  }
  *rebound = true;
  return Status::OK();
}

Status ValueExpr::Compile(const Expr& value, const Scope& scope, ValueExpr* out) {
  JET_RETURN_IF_ERROR(CheckScope(scope));
  auto program = std::make_shared<Program>();
  program->code_page = scope.code_page;
  Compiler c(scope, program.get());
  JET_RETURN_IF_ERROR(c.Value(value, &program->root));
  c.Finish();
  out->program_ = std::move(program);
  return Status::OK();
}

}  // namespace jet::sql
