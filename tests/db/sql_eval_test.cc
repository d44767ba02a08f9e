// Where clauses on rows: comparison semantics across types, Null logic,
// parameters (count, order, values that look like SQL), type errors, and
// the equality terms the query layer seeks with.
#include "db/sql/eval.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "db/text/collation.h"
#include "db/sql/parser.h"

namespace jet::sql {
namespace {

const std::vector<ColumnInfo> kColumns = {
    {"Id", ColumnType::kLong, 0},    {"Nome", ColumnType::kText, 50},
    {"I", ColumnType::kInteger, 0},  {"B", ColumnType::kByte, 0},
    {"C", ColumnType::kCurrency, 0}, {"S", ColumnType::kSingle, 0},
    {"D", ColumnType::kDouble, 0},   {"T", ColumnType::kDateTime, 0},
    {"F", ColumnType::kBoolean, 0},  {"M", ColumnType::kMemo, 0},
    {"Bin", ColumnType::kBinary, 8}, {"Procedura", ColumnType::kText, 50},
};

std::vector<Variant> Row(int32_t id, Variant nome, Variant i = Null{}, Variant b = Null{},
                         Variant c = Null{}, Variant s = Null{}, Variant d = Null{},
                         Variant t = Null{}, Variant f = Null{}, Variant m = Null{},
                         Variant proc = Null{}) {
  return {id, nome, i, b, c, s, d, t, f, m, Null{}, proc};
}

// 2026-12-18 is day 46374.
const std::vector<std::vector<Variant>> kRows = {
    Row(1, "abc", int16_t{5}, uint8_t{5}, Currency{50000}, 5.0f, 5.0, DateTime{46374}, true,
        "memo text", "P1"),
    Row(2, "ABC  ", int16_t{-3}, uint8_t{200}, Currency{12345}, 0.1f, 0.1, DateTime{46374.5}, false,
        Null{}, "P1"),
    Row(3,
        "\xC3\xA0"
        "bc",
        Null{}, Null{}, Null{}, Null{}, Null{}, Null{}, Null{}, "x", "P2"),
    Row(4, Null{}, int16_t{0}, uint8_t{0}, Currency{0}, 0.0f, 2.5, DateTime{0}, false, Null{},
        Null{}),
    Row(5, "O'Brien", int16_t{42}, uint8_t{42}, Currency{420000}, 42.0f, 42.0, DateTime{1}, true,
        Null{}, "P2"),
    Row(6, "3stgiacacq", int16_t{7}, Null{}, Null{}, Null{}, Null{}, Null{}, Null{}, Null{}, ""),
};

Status Compile(const std::string& where, const std::vector<Variant>& params, Condition* out,
               Statement* st) {
  JET_RETURN_IF_ERROR(Parse("Select * from Tab where " + where, st));
  JET_RETURN_IF_ERROR(CheckParameterCount(*st, params.size()));
  Scope scope;
  scope.table = "Tab";
  scope.columns = &kColumns;
  scope.params = &params;
  return Condition::Compile(std::get<SelectStatement>(st->body).where.get(), scope, out);
}

// A row whose Text columns are also handed out as stored (Windows-1252)
// bytes, as a table scan hands them; values stay for everything else.
class StoredTextRow final : public RowValues {
 public:
  explicit StoredTextRow(const std::vector<Variant>& values) : values_(values) {
    for (size_t i = 0; i < values.size(); ++i) {
      const auto* text = std::get_if<std::string>(&values[i]);
      if (text && kColumns[i].type == ColumnType::kText) {
        stored_.emplace_back();
        has_.push_back(CodePage().FromUtf8(*text, &stored_.back()).ok());
      } else {
        stored_.emplace_back();
        has_.push_back(false);
      }
    }
  }
  const Variant& Value(size_t column) const override { return values_[column]; }
  bool StoredText(size_t column, std::string_view* out) const override {
    if (!has_[column]) return false;
    *out = stored_[column];
    return true;
  }

 private:
  const std::vector<Variant>& values_;
  std::vector<std::string> stored_;
  std::vector<bool> has_;
};

// The ids of the rows the clause keeps, as "1,3"; or the error. Rows are
// tested both as values and with their text as stored: both must agree.
std::string Ids(const std::string& where, const std::vector<Variant>& params = {}) {
  Statement st;
  Condition cond;
  Status s = Compile(where, params, &cond, &st);
  if (!s.ok()) return s.ToString();
  std::string out, stored;
  for (const auto& r : kRows) {
    const std::string id = std::to_string(std::get<int32_t>(r[0]));
    if (cond.Matches(VectorRow(r))) out += (out.empty() ? "" : ",") + id;
    if (cond.Matches(StoredTextRow(r))) stored += (stored.empty() ? "" : ",") + id;
  }
  if (stored != out) return "values keep " + out + " but stored text keeps " + stored;
  return out;
}

struct WhereCase {
  const char* where;
  const char* ids;
};

void Check(const std::vector<WhereCase>& cases) {
  for (const WhereCase& c : cases) EXPECT_EQ(Ids(c.where), c.ids) << c.where;
}

TEST(SqlEvalTest, TextComparesAsTheSortOrderDoes) {
  Check({
      {"Nome = 'abc'", "1,2"},  // letter case and trailing blanks ignored
      {"Nome = 'ABC   '", "1,2"},
      {"Nome = 'bc'", ""},
      {"Nome = '\xC3\xA0"
       "bc'",
       "3"},                       // accents count
      {"Nome <> 'abc'", "3,5,6"},  // Null is neither equal nor unequal
      {"Nome < 'b'", "1,2,3,6"},   // à sorts with a, before b; digits first
      {"Nome > 'abc'", "3,5"},
      {"Nome >= 'abc' and Nome <= 'abc'", "1,2"},
      {"Nome = \"O'Brien\"", "5"},
      {"Nome = 'O''Brien'", "5"},
      {"M = 'MEMO TEXT'", "1"},  // Memo compares as text
      {"Procedura = ''", "6"},   // zero-length text is not Null
      {"Nome = Procedura", ""},
      {"Nome <> Procedura", "1,2,3,5,6"},
  });
}

TEST(SqlEvalTest, NumbersCompareAcrossTypes) {
  Check({
      {"I = 5", "1"},
      {"I = 5.0", "1"},
      {"B = 200", "2"},
      {"C = 5", "1"},  // Currency 5.0000
      {"C = 1.2345", "2"},
      {"C > I", "2"},  // 1.2345 > -3; 42 = 42 is not >
      {"C = I", "1,4,5"},
      {"I = B", "1,4,5"},
      {"D = 2.5", "4"},
      {"D = 0.1", "2"},
      {"S = 0.1", ""},  // a Single 0.1 is not the Double 0.1, as in Jet
      {"S = 5", "1"},
      {"S = D", "1,5"},
      {"I < 0", "2"},
      {"I >= -3 and I <= 5", "1,2,4"},
      {"Id = 2147483648", ""},
      {"Id < 2147483648", "1,2,3,4,5,6"},
      {"D > -1e300", "1,2,4,5"},
  });
}

TEST(SqlEvalTest, DatesYesNoAndNumbersMix) {
  Check({
      {"T = #2026-12-18#", "1"},
      {"T = #12/18/2026#", "1"},
      {"T > #12/18/2026#", "2"},
      {"T = #12/18/2026 12:00:00 PM#", "2"},
      {"T = 46374", "1"},  // a date is its day number
      {"T < 2", "4,5"},
      {"T = #12/30/1899#", "4"},
      {"F = true", "1,5"},
      {"F = yes", "1,5"},
      {"F = -1", "1,5"},  // Yes is -1
      {"F = 1", ""},
      {"F = false", "2,4"},
      {"F = 0", "2,4"},
      {"F", "1,5"},  // a Yes/No column alone is a test
      {"not F", "2,4"},
      {"I", "1,2,5,6"},  // so is a number: not zero
  });
}

TEST(SqlEvalTest, NullIsUnknown) {
  Check({
      {"I = null", ""},
      {"I <> null", ""},
      {"not (I = null)", ""},
      {"I is null", "3"},
      {"I is not null", "1,2,4,5,6"},
      {"Nome is null", "4"},
      {"M is not null", "1,3"},
      {"I = 5 or I = null", "1"},               // true or unknown is true
      {"not (I = 5 and I = null)", "2,4,5,6"},  // false and unknown is false
      {"not (I = 5 or I = null)", ""},          // false or unknown is unknown
      {"I > 0 or Nome like 'a*'", "1,2,5,6"},
      {"null", ""},
      {"not null", ""},
      {"true", "1,2,3,4,5,6"},
  });
}

TEST(SqlEvalTest, LikeOnRows) {
  Check({
      {"Nome like '3stgiacacq*'", "6"},
      {"Nome like 'a*'", "1,2"},
      {"Nome not like 'a*'", "3,5,6"},  // Null stays out of both
      {"Nome like '*'", "1,2,3,5,6"},
      {"Nome like '[!a-z]*'", "6"},  // à is a letter within a-z
      {"Nome like '*''*'", "5"},
      {"Id like '#'", "1,2,3,4,5,6"},  // numbers match by their text
      {"D like '2.5'", "4"},
      {"Nome like Procedura", ""},
      {"Procedura like '*'", "1,2,3,5,6"},
  });
}

TEST(SqlEvalTest, ParametersBindInOrderAndConvertToTheColumn) {
  EXPECT_EQ(Ids("Procedura = ? and Nome = ?", {std::string("P1"), std::string("abc")}), "1,2");
  EXPECT_EQ(Ids("Nome = ? and Procedura = ?", {std::string("P1"), std::string("abc")}), "");
  EXPECT_EQ(Ids("Id = ?", {std::string("5")}), "5");  // text to Long
  EXPECT_EQ(Ids("Id = ?", {std::string(" 5 ")}), "5");
  EXPECT_EQ(Ids("Id = ?", {std::string("2.5")}), "");   // no rounding to 2 or 3
  EXPECT_EQ(Ids("I = ?", {std::string("70000")}), "");  // outside Integer: no row
  EXPECT_EQ(Ids("C = ?", {std::string("1.2345")}), "2");
  EXPECT_EQ(Ids("S = ?", {std::string("0.1")}), "2");  // text to Single: 0.1f
  EXPECT_EQ(Ids("T = ?", {std::string("2026-12-18")}), "1");
  EXPECT_EQ(Ids("T = ?", {std::string("12/18/2026 12:00")}), "2");
  EXPECT_EQ(Ids("F = ?", {std::string("Yes")}), "1,5");
  EXPECT_EQ(Ids("F = ?", {true}), "1,5");
  EXPECT_EQ(Ids("Nome = ?", {int32_t{3}}), "");  // 3 against text is "3"
  EXPECT_EQ(Ids("Nome like ?", {std::string("3stg*")}), "6");
  EXPECT_EQ(Ids("Id = ?", {Null{}}), "");
  EXPECT_EQ(Ids("? = Id", {int32_t{4}}), "4");
  EXPECT_EQ(Ids("Id = ? or Id = ?", {int32_t{4}, 1.0}), "1,4");
}

// The ids a clause compiled with `first` keeps once bound again to `then`;
// "not rebound" when Rebind declines.
std::string IdsRebound(const std::string& where, const std::vector<Variant>& first,
                       const std::vector<Variant>& then) {
  Statement st;
  Condition cond;
  Status s = Compile(where, first, &cond, &st);
  if (!s.ok()) return "first: " + s.ToString();
  const Condition before = cond;  // a copy keeps the first values
  bool rebound = false;
  s = cond.Rebind(then, &rebound);
  if (!s.ok()) return s.ToString();
  if (!rebound) return "not rebound";
  std::string out, kept;
  for (const auto& r : kRows) {
    const std::string id = std::to_string(std::get<int32_t>(r[0]));
    if (cond.Matches(VectorRow(r))) out += (out.empty() ? "" : ",") + id;
    if (before.Matches(VectorRow(r))) kept += (kept.empty() ? "" : ",") + id;
  }
  if (kept != Ids(where, first)) return "the copy changed: " + kept;
  return out;
}

// Bound again, a clause keeps what compiling it with the new values keeps,
// and fails as that would.
TEST(SqlEvalTest, BindingOtherValuesIsCompilingWithThem) {
  using V = std::vector<Variant>;
  const std::string s1 = "P1", s2 = "abc";
  struct Case {
    const char* where;
    V first, then;
  } cases[] = {
      {"Procedura = ? and Nome = ?", {std::string("P2"), std::string("x")}, {s1, s2}},
      {"Procedura = ? and Nome = ?", {s1, s2}, {s1, s2}},  // the same texts again
      {"Procedura = ? and Nome = ?", {s1, std::string("x")}, {s1, s2}},
      {"Nome = ?", {int32_t{3}}, {int32_t{3}}},  // converted to the same text
      {"Nome >= ?", {std::string("abc")}, {std::string("abc")}},
      {"Id = ?", {int32_t{1}}, {int32_t{5}}},
      {"Id = ?", {std::string("2")}, {std::string("5")}},    // text to Long both times
      {"Id = ?", {std::string("5")}, {std::string("2.5")}},  // now a fraction: a Double
      {"Id = ?", {std::string("2.5")}, {std::string("4")}},
      {"Id = ?", {std::string("5")}, {std::string("forty")}},  // fails as Compile fails
      {"I = ?", {std::string("5")}, {std::string("70000")}},
      {"T = ?", {std::string("2026-12-18")}, {std::string("12/18/2026 12:00")}},
      {"F = ?", {std::string("Yes")}, {std::string("No")}},
      {"F = ?", {std::string("Yes")}, {std::string("maybe")}},
      {"Nome = ?", {int32_t{3}}, {int32_t{7}}},
      {"Nome like ?", {std::string("a*")}, {std::string("3stg*")}},
      {"Nome like ?", {std::string("a*")}, {std::string("[z-a]")}},  // a bad pattern
      {"Nome not like ?", {std::string("a*")}, {std::string("*c")}},
      {"Id = ?", {Null{}}, {Null{}}},
      {"? = Id", {int32_t{1}}, {int32_t{4}}},
      {"Id = ? or Id = ?", {int32_t{2}, 3.0}, {int32_t{4}, 1.0}},
      {"? and Id < 3", {std::string("Yes")}, {std::string("No")}},
      {"? and Id < 3", {std::string("Yes")}, {std::string("1")}},
  };
  for (const Case& c : cases) {
    std::string fresh = Ids(c.where, c.then);
    EXPECT_EQ(IdsRebound(c.where, c.first, c.then), fresh) << c.where;
  }
  // Values of other kinds are compiled afresh instead.
  EXPECT_EQ(IdsRebound("Id = ?", {int32_t{1}}, {std::string("1")}), "not rebound");
  EXPECT_EQ(IdsRebound("Id = ?", {Null{}}, {int32_t{1}}), "not rebound");
  EXPECT_EQ(IdsRebound("Id = ?", {int32_t{1}}, {int32_t{1}, int32_t{2}}), "not rebound");
}

// One condition bound over and over, values coming back, and after a
// failed binding: each time what a fresh compile keeps.
TEST(SqlEvalTest, BindingAgainAndAgainFollowsTheValues) {
  Statement st;
  Condition cond;
  const std::vector<Variant> first{std::string("P1"), std::string("abc")};
  ASSERT_TRUE(Compile("Procedura = ? and Nome >= ?", first, &cond, &st).ok());
  const std::vector<std::vector<Variant>> runs = {
      {std::string("P1"), std::string("abc")},     {std::string("P2"), std::string("O'Brien")},
      {std::string("P1"), std::string("O'Brien")}, {std::string("P1"), std::string("abc")},
      {std::string("P2"), std::string("")},        {std::string("P2"), std::string("abc")},
  };
  for (const auto& params : runs) {
    bool rebound = false;
    ASSERT_TRUE(cond.Rebind(params, &rebound).ok());
    ASSERT_TRUE(rebound);
    std::string out;
    for (const auto& r : kRows)
      if (cond.Matches(VectorRow(r)))
        out += (out.empty() ? "" : ",") + std::to_string(std::get<int32_t>(r[0]));
    EXPECT_EQ(out, Ids("Procedura = ? and Nome >= ?", params))
        << std::get<std::string>(params[0]) << " " << std::get<std::string>(params[1]);
  }
  Condition ids;
  ASSERT_TRUE(Compile("Id = ?", {std::string("5")}, &ids, &st).ok());
  bool rebound = false;
  EXPECT_FALSE(ids.Rebind({std::string("forty")}, &rebound).ok());
  ASSERT_TRUE(ids.Rebind({std::string("2")}, &rebound).ok());
  std::string out;
  for (const auto& r : kRows)
    if (ids.Matches(VectorRow(r))) out += std::to_string(std::get<int32_t>(r[0]));
  EXPECT_EQ(out, Ids("Id = ?", {std::string("2")}));
}

TEST(SqlEvalTest, ValuesThatLookLikeSqlStayValues) {
  EXPECT_EQ(Ids("Nome = ?", {std::string("x' or '1'='1")}), "");
  EXPECT_EQ(Ids("Nome = 'x'' or ''1''=''1'"), "");
  EXPECT_EQ(Ids("Nome = ?", {std::string("O'Brien")}), "5");
  EXPECT_EQ(Ids("Nome like ?", {std::string("*' or Nome like '*")}), "");
  EXPECT_EQ(Ids("Nome = ?", {std::string("?")}), "");
  EXPECT_EQ(Ids("Procedura = ? and Nome = ?", {std::string("P2"), std::string("O'Brien")}), "5");
}

TEST(SqlEvalTest, ErrorsBeforeAnyRowIsRead) {
  struct ErrorCase {
    const char* where;
    std::vector<Variant> params;
    int number;
    const char* says;
  };
  const ErrorCase cases[] = {
      {"Id = ?", {std::string("forty")}, err::kTypeMismatch, "'forty' is not a number"},
      {"T = ?", {std::string("18.12.2026")}, err::kTypeMismatch, "not a date"},
      {"F = ?", {std::string("maybe")}, err::kTypeMismatch, "not a Yes/No value"},
      {"Id = '5'", {}, err::kTypeMismatch, "column 'Id' (Long Integer) compared with '5'"},
      {"Nome = 5", {}, err::kTypeMismatch, "position 30"},  // the operator
      {"Nome = Id", {}, err::kTypeMismatch, "Data type mismatch in criteria expression"},
      {"T = 'yesterday'", {}, err::kTypeMismatch, "mismatch"},
      {"Nome", {}, err::kTypeMismatch, "is not a Yes/No value"},
      {"Bin like 'a'", {}, err::kTypeMismatch, "cannot be matched with Like"},
      {"Nomee = 'x'",
       {},
       err::kTooFewParameters,
       "'Nomee' at position 25 is not a column of table 'Tab'"},
      {"Other.Nome = 'x'", {}, err::kTooFewParameters, "'Other.Nome'"},
      {"Nome like '[z-a]'", {}, err::kSyntaxError, "Invalid pattern string"},
      {"Nome = ? and Id = ?", {std::string("x")}, err::kTooFewParameters, "Expected 2"},
  };
  for (const ErrorCase& c : cases) {
    std::string got = Ids(c.where, c.params);
    EXPECT_NE(got.find("Error " + std::to_string(c.number)), std::string::npos)
        << c.where << " -> " << got;
    EXPECT_NE(got.find(c.says), std::string::npos) << c.where << " -> " << got;
  }
}

TEST(SqlEvalTest, NamesIgnoreLetterCaseAndMayBeQualified) {
  EXPECT_EQ(Ids("nome = 'abc' and NOME = 'ABC' and [nOmE] = 'abc'"), "1,2");
  EXPECT_EQ(Ids("tab.Id = 1 or [TAB].[id] = 2"), "1,2");
}

TEST(SqlEvalTest, ColumnsReadAreListedOnce) {
  Statement st;
  Condition cond;
  ASSERT_TRUE(
      Compile("Procedura = 'x' and (Nome like 'a*' or Procedura is null or Id = 1)", {}, &cond, &st)
          .ok());
  EXPECT_EQ(cond.columns_read(), (std::vector<size_t>{0, 1, 11}));
  EXPECT_TRUE(Condition().columns_read().empty());
  EXPECT_EQ(Condition().Evaluate(VectorRow(kRows[0])), Truth::kTrue);
}

TEST(SqlEvalTest, EqualityTermsForIndexSeeks) {
  struct TermCase {
    const char* where;
    std::vector<Variant> params;
    std::vector<std::pair<size_t, Variant>> terms;
  };
  const TermCase cases[] = {
      {"Procedura = ? and Nome = ?",
       {std::string("P1"), std::string("abc")},
       {{11, std::string("P1")}, {1, std::string("abc")}}},
      {"Id = ?", {std::string("42")}, {{0, int32_t{42}}}},
      {"5 = I and D > 1", {}, {{2, int16_t{5}}}},
      {"T = #2026-12-18# and F = true", {}, {{7, DateTime{46374}}, {8, true}}},
      {"(Id = 1 and Nome = 'a') and I = 2",
       {},
       {{0, int32_t{1}}, {1, std::string("a")}, {2, int16_t{2}}}},
      {"Id = 1 or Nome = 'a'", {}, {}},  // not joined by `and`
      {"not Id = 1", {}, {}},
      {"Id = 2.5", {}, {}},  // no Long is 2.5
      {"F = 1", {}, {}},     // no Yes/No is 1
      {"Id = null", {}, {}},
      {"Id = I", {}, {}},  // column against column
      {"Id = 1 and Id = 2", {}, {{0, int32_t{1}}}},
      {"D = 0 and S = ?", {0.0f}, {}},                  // two keys each: range terms
      {"Nome = ?", {std::string("\xE4\xB8\xAD")}, {}},  // not in the code page
  };
  // One vector for every case, as a query keeps it: each call starts it afresh.
  std::vector<EqualityTerm> terms;
  for (const TermCase& c : cases) {
    Statement st;
    Condition cond;
    ASSERT_TRUE(Compile(c.where, c.params, &cond, &st).ok()) << c.where;
    cond.EqualityTerms(&terms);
    ASSERT_EQ(terms.size(), c.terms.size()) << c.where;
    for (size_t i = 0; i < terms.size(); ++i) {
      EXPECT_EQ(terms[i].column, c.terms[i].first) << c.where;
      EXPECT_EQ(terms[i].value(), c.terms[i].second) << c.where;
    }
  }
}

TEST(SqlEvalTest, RangeTermsForIndexSeeks) {
  using Kind = RangeTerm::Kind;
  struct Want {
    size_t column;
    Kind kind;
    bool inclusive;
    Variant value;  // kPrefix: the primaries' text, weighed here
  };
  struct TermCase {
    const char* where;
    std::vector<Variant> params;
    std::vector<Want> terms;
  };
  const TermCase cases[] = {
      {"Id > 1 and Id <= ?",
       {std::string("9")},
       {{0, Kind::kLower, false, int32_t{1}}, {0, Kind::kUpper, true, int32_t{9}}}},
      {"5 < I and 7 >= D",
       {},
       {{2, Kind::kLower, false, int16_t{5}}, {6, Kind::kUpper, true, 7.0}}},
      {"Nome between 'a' and 'b'",
       {},
       {{1, Kind::kLower, true, std::string("a")}, {1, Kind::kUpper, true, std::string("b")}}},
      {"T >= #2026-12-18#", {}, {{7, Kind::kLower, true, DateTime{46374}}}},
      {"Nome like 'Kpr*' and Id = 3", {}, {{1, Kind::kPrefix, false, std::string("Kpr")}}},
      {"Nome like 'ab?d*'", {}, {{1, Kind::kPrefix, false, std::string("ab")}}},
      {"Nome like ?",
       {std::string("3stgiacacq*")},
       {{1, Kind::kPrefix, false, std::string("3stgiacacq")}}},
      {"Nome like 'abc'", {}, {{1, Kind::kPrefix, false, std::string("abc")}}},
      {"Nome like '*abc'", {}, {}},    // no fixed beginning
      {"Nome like '[ab]c*'", {}, {}},  // a list first
      {"Nome like '  *'", {}, {}},     // blanks only weigh nothing
      {"Nome not like 'a*'", {}, {}},
      {"Id > 1 or Id < 0", {}, {}},  // not joined by `and`
      {"not Id > 1", {}, {}},
      {"Id > 2.5", {}, {}},  // no Long is 2.5: the scan decides
      {"B < 300", {}, {}},   // no Byte is 300
      {"F > 0", {}, {}},     // Yes/No keys run against its order
      {"Bin < ?", {Binary{"ab"}}, {}},
      {"Id < I", {}, {}},  // column against column
      {"Id <> 1", {}, {}},
      {"Id = 1", {}, {}},  // an equality term
      {"D = 0", {}, {{6, Kind::kLower, true, 0.0}, {6, Kind::kUpper, true, 0.0}}},
      {"Id < null", {}, {}},
      {"Nome < ?", {std::string("\xE4\xB8\xAD")}, {}},  // not in the code page
  };
  std::vector<RangeTerm> terms;
  for (const TermCase& c : cases) {
    Statement st;
    Condition cond;
    ASSERT_TRUE(Compile(c.where, c.params, &cond, &st).ok()) << c.where;
    cond.RangeTerms(&terms);
    ASSERT_EQ(terms.size(), c.terms.size()) << c.where;
    for (size_t i = 0; i < terms.size(); ++i) {
      const Want& w = c.terms[i];
      EXPECT_EQ(terms[i].column, w.column) << c.where;
      EXPECT_EQ(terms[i].kind, w.kind) << c.where;
      if (w.kind == Kind::kPrefix) {
        std::string primaries;
        AppendGeneral97Primaries(std::get<std::string>(w.value), &primaries);
        EXPECT_EQ(terms[i].primaries, primaries) << c.where;
        continue;
      }
      EXPECT_EQ(terms[i].inclusive, w.inclusive) << c.where;
      EXPECT_EQ(terms[i].value(), w.value) << c.where;
    }
  }
}

TEST(SqlEvalTest, ValuesForUpdateAndInsert) {
  std::vector<Variant> params = {std::string("p")};
  Scope scope;
  scope.table = "Tab";
  scope.columns = &kColumns;
  scope.params = &params;
  Statement st;
  ASSERT_TRUE(Parse("Update Tab set Nome = ?, I = Id, D = -1.5", &st).ok());
  const auto& sets = std::get<UpdateStatement>(st.body).assignments;
  ValueExpr v0, v1, v2;
  ASSERT_TRUE(ValueExpr::Compile(*sets[0].value, scope, &v0).ok());
  ASSERT_TRUE(ValueExpr::Compile(*sets[1].value, scope, &v1).ok());
  ASSERT_TRUE(ValueExpr::Compile(*sets[2].value, scope, &v2).ok());
  EXPECT_FALSE(v0.reads_row());
  EXPECT_TRUE(v1.reads_row());
  EXPECT_EQ(v0.Evaluate(nullptr), Variant(std::string("p")));
  VectorRow row(kRows[4]);
  EXPECT_EQ(v1.Evaluate(&row), Variant(int32_t{5}));
  EXPECT_EQ(v2.Evaluate(nullptr), Variant(-1.5));
}

// Text constants are compared through their precomputed General97Key,
// which holds only while CompareText is the order of those keys.
TEST(SqlEvalTest, TextOrderIsTheOrderOfKeys) {
  const char* texts[] = {"",
                         "a",
                         "A",
                         "ab",
                         "abc  ",
                         "\xE0"
                         "bc",
                         "\xC0"
                         "BC",
                         "b",
                         "3stg",
                         "co-op",
                         "coop",
                         "stra\xDF"
                         "e",
                         "strasse",
                         "\xE9t\xE9",
                         "ETE",
                         "a b"};
  for (const char* a : texts)
    for (const char* b : texts) {
      int keys = General97Key(a).compare(General97Key(b));
      keys = keys < 0 ? -1 : (keys > 0 ? 1 : 0);
      EXPECT_EQ(CompareText(a, b), keys) << a << " vs " << b;
    }
}

TEST(SqlEvalTest, ScansAreQuick) {
  Statement st;
  Condition cond;
  ASSERT_TRUE(
      Compile("Procedura = ? and Nome = ?", {std::string("P1"), std::string("abc")}, &cond, &st)
          .ok());
  std::vector<Variant> row = kRows[0];
  VectorRow view(row);
  const int kRowsTested = 200000;
  auto start = std::chrono::steady_clock::now();
  int kept = 0;
  for (int i = 0; i < kRowsTested; ++i) kept += cond.Matches(view);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(kept, kRowsTested);
  // About 0.25 s per million rows in an optimized build; generous for
  // unoptimized and sanitizer builds.
  EXPECT_LT(seconds, 5.0);
  RecordProperty("seconds_per_million", std::to_string(seconds * 1e6 / kRowsTested));
}

}  // namespace
}  // namespace jet::sql
