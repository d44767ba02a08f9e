// Parses arbitrary text as a statement; what parses is compiled against a
// small table and run on a few rows, and every text is also tried as a Like
// pattern. Nothing may crash, hang or grow without bound.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "db/sql/eval.h"
#include "db/sql/like.h"
#include "db/sql/parser.h"

namespace {

using jet::ColumnType;
using jet::Variant;

// Columns and Rows are matched by position, so a column added here needs a value in every row
// there. Being static, the vector outlives the pointer Run puts in its scope.
const std::vector<jet::sql::ColumnInfo>& Columns() {
  static const std::vector<jet::sql::ColumnInfo> columns = {
      {"A", ColumnType::kText, 50},    {"B", ColumnType::kLong, 0},
      {"C", ColumnType::kDouble, 0},   {"D", ColumnType::kDateTime, 0},
      {"E", ColumnType::kBoolean, 0},  {"F", ColumnType::kMemo, 0},
      {"G", ColumnType::kCurrency, 0}, {"H", ColumnType::kBinary, 16},
  };
  return columns;
}

// One ordinary row, one all Null, and one of edge values: accented text with a trailing blank,
// negative zero, a negative date, empty memo and binary.
const std::vector<std::vector<Variant>>& Rows() {
  static const std::vector<std::vector<Variant>> rows = {
      {std::string("abc"), int32_t{1}, 2.5, jet::DateTime{46374}, true, std::string("x"),
       jet::Currency{10000}, jet::Binary{"\x01"}},
      {jet::Null{}, jet::Null{}, jet::Null{}, jet::Null{}, jet::Null{}, jet::Null{}, jet::Null{},
       jet::Null{}},
      {std::string("\xC3\xA0 "), int32_t{-7}, -0.0, jet::DateTime{-1.5}, false, std::string(""),
       jet::Currency{-1}, jet::Binary{""}},
  };
  return rows;
}

// A condition that does not compile is a normal outcome. Results are dropped, because only getting
// through the calls matters.
void Run(const jet::sql::Expr* where, const std::vector<Variant>& params) {
  jet::sql::Scope scope;
  scope.table = "T";
  scope.columns = &Columns();
  scope.params = &params;
  jet::sql::Condition cond;
  if (!jet::sql::Condition::Compile(where, scope, &cond).ok()) return;
  for (const auto& row : Rows()) cond.Evaluate(jet::sql::VectorRow(row));
  cond.EqualityTerms();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  // The input serves both as the pattern and as the text matched against it.
  jet::sql::LikePattern pattern;
  if (jet::sql::LikePattern::Compile(text, jet::CodePage(), &pattern).ok()) {
    pattern.Matches(text);
    pattern.Matches("abc");
  }

  jet::sql::Statement st;
  if (!jet::sql::Parse(text, &st).ok()) return 0;
  std::vector<Variant> params;
  // Mixes types by position: parameters 0, 1, 2, 3 become "1", 1, 2, "1".
  for (int i = 0; i < st.parameter_count && i < 64; ++i)
    params.push_back(i % 3 == 0 ? Variant(std::string("1")) : Variant(int32_t{i}));
  // Past the cap of 64 the counts differ, so a statement with 65 parameters stops here and none
  // runs with too few values.
  if (static_cast<int>(params.size()) != st.parameter_count) return 0;
  // The body holds one alternative, so at most one of these three runs; other statements are only
  // parsed.
  if (const auto* s = std::get_if<jet::sql::SelectStatement>(&st.body)) Run(s->where.get(), params);
  if (const auto* d = std::get_if<jet::sql::DeleteStatement>(&st.body)) Run(d->where.get(), params);
  if (const auto* u = std::get_if<jet::sql::UpdateStatement>(&st.body)) Run(u->where.get(), params);
  return 0;
}
