/*
 * Renders an expression tree as prefix text by recursion. ToString picks a form by kind, and the
 * Unary and Binary helpers call back into it for the children, so nesting in the output follows
 * nesting in the tree. Nothing is changed on the way, and the recursion goes as deep as the tree.
 */
#include "db/sql/ast.h"

#include "db/sql/value_text.h"

namespace jet::sql {
namespace {

const char* OpText(CompareOp op) {
  switch (op) {
    case CompareOp::kEq: return "=";
    case CompareOp::kNe: return "<>";
    case CompareOp::kLt: return "<";
    case CompareOp::kLe: return "<=";
    case CompareOp::kGt: return ">";
    case CompareOp::kGe: return ">=";
  }
  return "?";
}

// Doubles each quote inside the text, so the closing quote stays unambiguous: O'Brien becomes
// 'O''Brien'.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  return out + "'";
}

// Tests just the kinds a literal is meant to hold; whatever matches none, Null included, falls
// through to null.
std::string LiteralText(const Variant& v) {
  if (const auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  if (const auto* i = std::get_if<int32_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) return FormatDouble(*d);
  if (const auto* s = std::get_if<std::string>(&v)) return Quoted(*s);
  if (const auto* t = std::get_if<DateTime>(&v)) return "#" + FormatDate(t->days) + "#";
  return "null";
}

// A missing child renders as nothing rather than being dereferenced, so a kNot without left gives
// (not ).
std::string Unary(const char* name, const Expr& e) {
  return std::string("(") + name + " " + (e.left ? ToString(*e.left) : "") + ")";
}

std::string Binary(const char* name, const Expr& e) {
  return std::string("(") + name + " " + (e.left ? ToString(*e.left) : "") + " " +
         (e.right ? ToString(*e.right) : "") + ")";
}

}  // namespace

std::string ToString(const Expr& e) {
  switch (e.kind) {
    case ExprKind::kColumn:
      return (e.qualifier.empty() ? "" : "[" + e.qualifier + "].") + "[" + e.name + "]";
    case ExprKind::kLiteral: return LiteralText(e.value);
    case ExprKind::kParam: return "?" + std::to_string(e.param_index);
    case ExprKind::kCompare: return Binary(OpText(e.op), e);
    case ExprKind::kLike: return Binary(e.negated ? "not-like" : "like", e);
    case ExprKind::kIsNull: return Unary(e.negated ? "is-not-null" : "is-null", e);
    case ExprKind::kAnd: return Binary("and", e);
    case ExprKind::kOr: return Binary("or", e);
    case ExprKind::kNot: return Unary("not", e);
  }
  return "?";
}

}  // namespace jet::sql
