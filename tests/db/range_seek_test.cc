// Range and prefix seeks (<, <=, >, >=, Between, Like 'abc*') find exactly
// the rows a scan with the same condition finds: on every index of every
// fixture, and on generated tables whose texts stress the sort order
// (accents, case, expansions, blanks, empty texts) and whose numbers hold
// Nulls and both zeros, through ascending and descending indexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "db/dao.h"
#include "db/query/query.h"
#include "db/sql/parser.h"
#include "tests/db/support/write_oracles.h"
#include "tests/db/support/fixture_tables.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

namespace jet {
namespace {

// Names go into the SQL text in brackets, since a name with a blank in it, such as Order Details,
// would not parse as one name otherwise.
std::string Bracket(const std::string& name) { return "[" + name + "]"; }

// The outcome of one run, in a form two runs can be compared by: which rows it gave, whatever
// their order, and the plan it reported.
struct Found {
  std::vector<RowId> rows;  // sorted
  std::string plan;
};

// Parses a whole Select but hands only its where expression to QueryRows, with allow_seek deciding
// whether an index may be used. On an error it returns at once, so `out` is complete only when the
// status is ok.
Status FindRows(JetFile* file, const std::string& table, const std::string& where,
                const std::vector<Variant>& params, bool allow_seek, Found* out) {
  // Owns the expression whose bare pointer goes to Open. It is declared before `q` and so
  // destroyed after it, which keeps the expression alive for as long as the query is.
  sql::Statement st;
  JET_RETURN_IF_ERROR(sql::Parse("Select * from " + Bracket(table) + " where " + where, &st));
  std::unique_ptr<QueryRows> q;
  JET_RETURN_IF_ERROR(QueryRows::Open(
      file, table, std::get<sql::SelectStatement>(st.body).where.get(), params, &q, allow_seek));
  out->plan = q->plan();
  out->rows.clear();
  for (bool has = false;;) {
    JET_RETURN_IF_ERROR(q->Next(&has));
    if (!has) break;
    out->rows.push_back(q->row_id());
  }
  // An index gives rows in key order and a scan need not, so both lists are sorted before they are
  // compared. Duplicates are kept: a row found twice by a seek makes the lists differ.
  std::sort(out->rows.begin(), out->rows.end());
  return Status::OK();
}

// The seek's rows, which must be the scan's; its plan is returned.
std::string ExpectSeekFindsTheScansRows(JetFile* file, const std::string& table,
                                        const std::string& where,
                                        const std::vector<Variant>& params, size_t* found) {
  // The same condition runs twice, and only allow_seek differs. The scan serves as the reference,
  // since it tests the condition without relying on key order.
  Found seek, scan;
  Status s = FindRows(file, table, where, params, true, &seek);
  EXPECT_TRUE(s.ok()) << s.ToString() << ": " << where;
  s = FindRows(file, table, where, params, false, &scan);
  EXPECT_TRUE(s.ok()) << s.ToString() << ": " << where;
  // Without this check an ignored allow_seek would compare a seek with itself and pass.
  EXPECT_EQ(scan.plan, "scan");
  EXPECT_EQ(seek.rows, scan.rows) << table << " where " << where << " (" << seek.plan << ")";
  *found += scan.rows.size();
  // The plan is returned and not judged here because callers expect different things of it: some
  // any seek, some one named index, some a scan.
  return seek.plan;
}

// The column types the fixture test makes bounds for. An index whose leading column has any other
// type is passed over, so a type added here is tested on every fixture at once.
bool OrderedType(ColumnType t) {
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

// A value a parameter can give back, and for text one whose beginning can
// be written as a Like pattern as it stands.
bool Usable(const Variant& v, bool as_pattern) {
  // A comparison with Null is true for no row, so a Null bound would test nothing about ranges.
  if (IsNull(v)) return false;
  const auto* text = std::get_if<std::string>(&v);
  // Numbers and dates serve as bounds but never as patterns. The caller relies on this: once a
  // value is usable as a pattern, it takes the text out with std::get.
  if (text == nullptr) return !as_pattern;
  // A byte read as U+FFFD no parameter gives back (see query_test.cc).
  if (text->find("\xEF\xBF\xBD") != std::string::npos) return false;
  // These four characters have a meaning of their own in a Like pattern, so a text such as a#1
  // would not stand for itself there. As a plain bound it is still fine.
  return !as_pattern || text->find_first_of("*?#[") == std::string::npos;
}

// The first `chars` characters of UTF-8 text.
std::string Beginning(const std::string& utf8, size_t chars) {
  // Counts characters, not bytes: each turn steps over one lead byte and then over the
  // continuation bytes (10xxxxxx) after it. For "ñandú" and 2 characters, i goes 0, 2, 3, and the
  // three bytes of "ña" come back. Cutting by bytes could split a character and give a pattern
  // that is not UTF-8. A text shorter than `chars` comes back whole.
  size_t i = 0;
  for (; i < utf8.size() && chars > 0; --chars)
    for (++i; i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80;) ++i;
  return utf8.substr(0, i);
}

// Bounds from two rows' values of an index's leading column, each way
// round, with Between, joined bounds and Like prefixes of its texts.
TEST(RangeSeekTest, EveryFixtureIndexFindsTheScansRows) {
  std::vector<std::string> files = agg::testing::AllFixtures();
  if (files.empty()) GTEST_SKIP() << "no Jet 3 fixtures at " << JET3_FIXTURES_DIR;
  // {c} stands for the bracketed column name. Each condition is run with both values, though the
  // first four have a place for only one. The fourth has the column on the right, so the operator
  // must be turned round to read it as a bound on the column.
  const char* const kBounds[] = {
      "{c} < ?", "{c} <= ?", "{c} > ?", "? >= {c}", "{c} between ? and ?", "{c} > ? and {c} <= ?"};
  size_t seeks = 0, found = 0;
  agg::testing::ForEachFixtureTable(files, [&](JetFile& file, const std::string& name, Table& table,
                                               const agg::testing::TableRows& rows) {
    if (rows.empty()) return;
    const TableDef& def = table.def();
    // Samples a few rows of each table: 100 rows give a step of 16 and seven samples. Under six
    // rows the division gives 0, and the lower limit of 1 keeps the loop moving.
    const size_t step = std::max<size_t>(1, rows.size() / 6);
    for (const RealIndexDef& ri : def.real_indexes) {
      // An index names its columns by number, which need not be the position in def.columns or in
      // a row, so it is translated first. Only the leading column is used, as the keys are sorted
      // by it before any other.
      const int col = def.ColumnIndexByNumber(ri.columns[0].column_number);
      if (col < 0 || !OrderedType(def.columns[col].type)) continue;
      const std::string c = Bracket(def.columns[col].name);
      for (size_t r = 0; r < rows.size(); r += step) {
        const Variant& a = rows[r][col];
        // The second bound comes from a third of the table further on, wrapping at the end: with
        // 90 rows, row 75 is paired with row 15. With fewer than three rows both bounds are the
        // same value.
        const Variant& b = rows[(r + rows.size() / 3) % rows.size()][col];
        if (!Usable(a, false) || !Usable(b, false)) continue;
        // Taken by value, because the column name is written into the string in place and the
        // template must stay as it is for the next column.
        for (std::string where : kBounds) {
          for (size_t at; (at = where.find("{c}")) != std::string::npos;) where.replace(at, 3, c);
          const std::string plan = ExpectSeekFindsTheScansRows(&file, name, where, {a, b}, &found);
          // Only the start of the plan is checked. Several indexes may begin with the same column,
          // and which of them is chosen is left open here.
          EXPECT_EQ(plan.rfind("seek", 0), 0u) << where;
          ++seeks;
        }
        if (!Usable(a, true)) continue;
        for (size_t chars : {1, 2, 4}) {
          // An empty text gives the bare pattern "*", and a text shorter than `chars` gives the
          // same pattern again. Both are still compared with the scan.
          const std::string pattern = Beginning(std::get<std::string>(a), chars) + "*";
          const std::string plan =
              ExpectSeekFindsTheScansRows(&file, name, c + " like ?", {pattern}, &found);
          // A beginning of blanks alone bounds nothing.
          if (pattern.find_first_not_of(" *") != std::string::npos) {
            EXPECT_EQ(plan.rfind("seek", 0), 0u) << pattern;
          }
          ++seeks;
        }
      }
    }
  });
  // Lower limits on the work done, so that the test cannot pass because nearly every index, row or
  // value was skipped on the way.
  EXPECT_GT(seeks, 500u);
  EXPECT_GT(found, 10000u);
}

// The texts the generated tables hold, several times each with and without
// a tail, so that their index spans many leaves; Null and empty among them.
const Variant kTexts[] = {
    std::string("Città"),
    std::string("CITTÀ"),
    std::string("citta"),
    std::string("cittá"),
    std::string("Ärger"),
    std::string("ärger"),
    std::string("arger"),
    std::string("Straße"),
    std::string("strasse"),
    std::string("STRASSE"),
    std::string("abc  "),
    std::string("abc"),
    std::string("ABC"),
    std::string("abd"),
    std::string("ab"),
    std::string(""),
    Null{},
    std::string("   "),
    std::string("3stgiacacq"),
    std::string("3STGIACACQ01"),
    std::string("3stgiacac"),
    std::string("3stgiacacq "),
    std::string("æon"),
    std::string("aeon"),
    std::string("Œuvre"),
    std::string("oeuvre"),
    std::string("ñandú"),
    std::string("nandu"),
    std::string("123"),
    std::string("12a"),
    std::string(" lead"),
    std::string("zzz"),
    std::string("Zebra"),
    std::string("é"),
    std::string("e"),
    std::string("E"),
    std::string("ê"),
    std::string("kprà"),
    std::string("KPR"),
    std::string("kpr-1"),
    std::string("k"),
    std::string("a b"),
};

// The order of the tests decides where the divisors meet: row 221 (13 * 17) is Null, and row 143
// (11 * 13) is the negative zero. Other rows get one of five levels plus a slow drift, so row 1
// holds -1.49 and row 4 holds 3.04.
Variant NumberOf(int i) {
  if (i % 17 == 0) return Null{};
  if (i % 13 == 0) return -0.0;
  if (i % 11 == 0) return 0.0;
  return (i % 5 - 2) * 1.5 + i / 100.0;
}

// T and D hold the same rows; T's indexes ascend, D's descend. Stampe is the
// settings database's print table with an index on Nome.
void MakeTables(const std::string& path, std::vector<std::vector<Variant>>* rows) {
  // A failed ASSERT leaves only this function, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE. The database closes when `db` goes out of scope, before a caller
  // opens the file itself.
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Create(path, &db).ok());
  for (const char* table : {"T", "D"}) {
    const std::string t = table;
    // Added after each key column, so in D both columns of ByGruppoNome descend.
    const std::string order = t == "D" ? " desc" : "";
    const std::string statements[] = {
        "Create table " + t +
            " (Id long, Gruppo long, Nome text(60), Valore double, "
            "Quando datetime, Piccolo byte)",
        "Create index ByNome on " + t + " (Nome" + order + ")",
        "Create index ByGruppoNome on " + t + " (Gruppo" + order + ", Nome" + order + ")",
        "Create index ByValore on " + t + " (Valore" + order + ")",
        "Create index ByQuando on " + t + " (Quando" + order + ")",
        "Create index ByPiccolo on " + t + " (Piccolo" + order + ")",
    };
    // The indexes are made while the tables are empty, so their entries come from the inserts
    // below, one row at a time and out of key order.
    for (const std::string& s : statements) {
      Status st = db->Execute(s);
      ASSERT_TRUE(st.ok()) << st.ToString() << ": " << s;
    }
  }
  const int kRows = 1200;
  for (int i = 0; i < kRows; ++i) {
    const Variant& base = kTexts[size_t(i) % std::size(kTexts)];
    Variant nome = base;
    // In every second of three rounds through the texts the row number is appended: row 0 holds
    // "Città" and row 42 "Città42". This gives long runs of equal keys as well as keys that share
    // only a beginning, and it turns the closing blanks of "abc  " into inner ones. Null stays
    // Null.
    if (!IsNull(base) && (i / std::size(kTexts)) % 3 == 1)
      nome = std::get<std::string>(base) + std::to_string(i);
    const Variant number = NumberOf(i);
    const Variant when = IsNull(number) ? Variant(Null{}) : Variant(DateTime{36000 + i * 0.37});
    // Wraps at 256, so the largest Byte value does occur, first in row 255, and the condition
    // Piccolo >= 255 has rows to find.
    const Variant small = i % 19 == 0 ? Variant(Null{}) : Variant(uint8_t(i % 256));
    // The values stand in the order of the table's columns. The insert below, the column list in
    // ExpectJudgedSound and the counts taken from position 2 (Nome) all depend on that order.
    rows->push_back({int32_t{i}, int32_t{i % 4}, nome, number, when, small});
    for (const char* table : {"T", "D"}) {
      Status s = db->Execute(std::string("Insert into ") + table +
                                 " (Id, Gruppo, Nome, Valore, Quando, Piccolo) "
                                 "values (?, ?, ?, ?, ?, ?)",
                             rows->back());
      ASSERT_TRUE(s.ok()) << s.ToString();
    }
  }
  ASSERT_TRUE(db->Execute("Create table Stampe (Procedura text(50), Nome text(50), "
                          "Descrizione text(100))")
                  .ok());
  ASSERT_TRUE(db->Execute("Create index ByNome on Stampe (Nome)").ok());
  for (int i = 0; i < 300; ++i) {
    // No tails here: 300 rows make seven full rounds of the 42 texts and six rows more. Three of
    // the texts begin with 3stgiacacq in some case, which makes 21 rows for the clean-up delete.
    const Variant& nome = kTexts[size_t(i) % std::size(kTexts)];
    ASSERT_TRUE(db->Execute("Insert into Stampe (Procedura, Nome, Descrizione) values (?, ?, ?)",
                            {std::string("P") + std::to_string(i % 3), nome, std::string("d")})
                    .ok());
  }
}

// The generated file is what every judge reads: sound, with the rows written.
void ExpectJudgedSound(const std::string& path, const std::vector<std::vector<Variant>>& rows) {
  EXPECT_EQ(agg::testing::CheckerProblems(path), "");
  // The comparisons with other readers run only where these are enabled; the checker's verdict
  // above is asked for every time.
  if (!agg::testing::UseOracles()) return;
  const std::vector<agg::testing::ColumnInfo> columns = {
      {"Id", ColumnType::kLong},         {"Gruppo", ColumnType::kLong},
      {"Nome", ColumnType::kText},       {"Valore", ColumnType::kDouble},
      {"Quando", ColumnType::kDateTime}, {"Piccolo", ColumnType::kByte}};
  for (const char* table : {"T", "D"}) {
    EXPECT_EQ(agg::testing::MdbJsonDifference(path, table, columns, rows), "") << table;
    EXPECT_EQ(agg::testing::MdbReaderDifference(path, table, columns, rows), "") << table;
  }
}

// One condition with the plan it must get. The index is part of the expectation because a seek
// through the wrong index, or a needless scan, could still find the right rows.
struct Case {
  std::string where;
  std::vector<Variant> params;
  const char* index;  // the index sought through; null: a scan
};

std::vector<Case> GeneratedCases() {
  // 36074, computed just as MakeTables computes Quando for row 200, which is not Null. The bound
  // therefore equals a stored key, and >= and < must differ on exactly that key.
  const Variant day{DateTime{36000 + 200 * 0.37}};
  return {
      {"Nome < 'citta'", {}, "ByNome"},
      {"Nome <= 'citta'", {}, "ByNome"},
      {"Nome > 'città'", {}, "ByNome"},  // accents count: città and CITTÀ are above citta
      {"Nome >= 'CITTÀ'", {}, "ByNome"},
      {"Nome between 'a' and 'b'", {}, "ByNome"},
      {"Nome between 'abc' and 'ABC  '", {}, "ByNome"},  // a bound equal to keys
      {"Nome between 'b' and 'a'", {}, "ByNome"},        // empty
      {"Nome > ''", {}, "ByNome"},
      {"Nome >= ''", {}, "ByNome"},  // the empty text and the blanks, no Null
      {"Nome < ''", {}, "ByNome"},
      {"Nome <= ' '", {}, "ByNome"},
      {"'m' > Nome", {}, "ByNome"},
      {"Nome >= 'b' and Nome < 'c'", {}, "ByNome"},
      {"Nome > 'strasse' and Nome < 'strassf'", {}, "ByNome"},  // Straße too
      {"Nome < 'a' and Nome > 'z'", {}, "ByNome"},
      {"Nome like 'citt*'", {}, "ByNome"},
      {"Nome like 'città*'", {}, "ByNome"},
      {"Nome like 'CITTA*'", {}, "ByNome"},
      {"Nome like 'é*'", {}, "ByNome"},
      {"Nome like 'e*'", {}, "ByNome"},
      {"Nome like 'ae*'", {}, "ByNome"},  // not æon: Like goes character by character
      {"Nome like 'æ*'", {}, "ByNome"},
      {"Nome like 'ss*'", {}, "ByNome"},
      {"Nome like 'straß*'", {}, "ByNome"},
      {"Nome like 'stras*'", {}, "ByNome"},
      {"Nome like 'kpr*'", {}, "ByNome"},
      {"Nome like 'k*'", {}, "ByNome"},
      {"Nome like '3stgiacacq*'", {}, "ByNome"},
      {"Nome like 'ab?*'", {}, "ByNome"},
      {"Nome like 'a b*'", {}, "ByNome"},
      {"Nome like 'abc'", {}, "ByNome"},
      {"Nome like 'abc '", {}, "ByNome"},
      {"Nome like ?", {std::string("Ñ*")}, "ByNome"},
      {"Nome like 'zzz*' and Nome > 'zzz5'", {}, "ByNome"},
      {"Nome like '*a'", {}, nullptr},
      {"Nome like ' *'", {}, nullptr},
      {"Gruppo = 2 and Nome >= 'k'", {}, "ByGruppoNome"},
      {"Gruppo = 1 and Nome like 'c*'", {}, "ByGruppoNome"},
      {"Gruppo = 3 and Nome between '1' and '3stgiacacq'", {}, "ByGruppoNome"},
      {"Gruppo > 2", {}, "ByGruppoNome"},
      {"Valore > 0", {}, "ByValore"},
      {"Valore >= 0", {}, "ByValore"},  // both zeros
      {"Valore = 0", {}, "ByValore"},
      {"Valore = ?", {-0.0}, "ByValore"},
      {"Valore = -1.5", {}, "ByValore"},
      {"Valore <= ?", {-0.0}, "ByValore"},
      {"Valore < 0", {}, "ByValore"},
      {"Valore between -1 and 1.5", {}, "ByValore"},
      {"Valore > -0.5 and Valore < 1e10", {}, "ByValore"},
      {"Valore >= ? and Valore <= ?", {-1.5 + 0.03, 2.0}, "ByValore"},
      {"Quando >= ?", {day}, "ByQuando"},
      {"Quando < ? and Id > 0", {day}, "ByQuando"},
      {"Quando between ? and ?", {DateTime{36010}, day}, "ByQuando"},
      {"Piccolo > 200", {}, "ByPiccolo"},
      {"Piccolo <= 3", {}, "ByPiccolo"},
      {"Piccolo >= 255", {}, "ByPiccolo"},
      {"Piccolo < 300", {}, nullptr},  // no Byte is 300: the scan decides
      {"Id > 5", {}, nullptr},         // no index
  };
}

TEST(RangeSeekTest, GeneratedTablesFindTheScansRowsThroughTheIndexNamed) {
  agg::testing::TempDir dir;
  const std::string path = dir.File("ranges.mdb");
  std::vector<std::vector<Variant>> rows;
  // Stops the test when the tables could not be made; the rows kept in memory would otherwise not
  // match the file.
  ASSERT_NO_FATAL_FAILURE(MakeTables(path, &rows));
  ExpectJudgedSound(path, rows);
  std::unique_ptr<JetFile> file;
  ASSERT_TRUE(JetFile::Open(path, FileOptions{.read_only = true}, &file).ok());
  size_t found = 0;
  std::map<std::string, size_t> per_case;
  for (const Case& c : GeneratedCases()) {
    for (const char* table : {"T", "D"}) {
      SCOPED_TRACE(std::string(table) + " where " + c.where);
      // `found` runs on over all cases, so the rows of a single case are the difference before and
      // after it.
      const size_t before = found;
      const std::string plan =
          ExpectSeekFindsTheScansRows(file.get(), table, c.where, c.params, &found);
      EXPECT_EQ(plan, c.index ? std::string("seek ") + c.index : "scan");
      // The key is the condition, a blank and the table's name. The lookups below must spell it
      // exactly so, since operator[] gives 0 for a key that is not there.
      per_case[c.where + " " + table] = found - before;
    }
  }
  // A few answers spelled out, so that seek and scan wrong alike shows:
  // the rows whose Nome begins with one of some spellings, byte for byte.
  auto count = [&rows](std::initializer_list<std::string_view> beginnings, bool whole) {
    // Counts in the rows as they were handed to the inserts, without any query code, so it is
    // independent of both seek and scan. A text shorter than the beginning just compares unequal,
    // as substr stops at its end.
    return size_t(std::count_if(rows.begin(), rows.end(), [&](const std::vector<Variant>& r) {
      const auto* nome = std::get_if<std::string>(&r[2]);
      if (nome == nullptr) return false;
      for (std::string_view b : beginnings)
        if (whole ? *nome == b : std::string_view(*nome).substr(0, b.size()) == b) return true;
      return false;
    }));
  };
  // The comparison is by bytes, so each spelling that Jet's order treats as equal must be listed.
  // "citta" and "cittá" are left out because their last letter differs by accent.
  EXPECT_EQ(per_case["Nome like 'città*' T"], count({"Città", "CITTÀ"}, false));
  EXPECT_EQ(per_case["Nome like '3stgiacacq*' D"], count({"3stgiacacq", "3STGIACACQ"}, false));
  // Whole texts this time: closing blanks do not move a text out of the range, but a tail does, as
  // in "abc53".
  EXPECT_EQ(per_case["Nome between 'abc' and 'ABC  ' T"], count({"abc  ", "abc", "ABC"}, true));
  EXPECT_EQ(per_case["Nome like 'ae*' D"], count({"aeon"}, false));
  EXPECT_EQ(per_case["Nome < 'a' and Nome > 'z' T"], 0u);
  EXPECT_GT(found, 20000u);
}

// A statement run again binds its pattern or bounds anew: each run seeks
// (or scans) as a fresh one would and finds the same rows.
TEST(RangeSeekTest, PreparedRunsSeekAsFreshRuns) {
  agg::testing::TempDir dir;
  const std::string path = dir.File("prepared.mdb");
  std::vector<std::vector<Variant>> rows;
  ASSERT_NO_FATAL_FAILURE(MakeTables(path, &rows));
  std::unique_ptr<JetFile> file;
  ASSERT_TRUE(JetFile::Open(path, FileOptions{.read_only = true}, &file).ok());
  struct Statement {
    const char* where;
    std::vector<std::vector<Variant>> runs;
  } statements[] = {
      {"Nome like ?",
       {{std::string("c*")},
        {std::string("3stg*")},
        {std::string("*")},
        {std::string("É*")},
        {std::string("k*")}}},
      {"Nome between ? and ?",
       {{std::string("a"), std::string("b")},
        {std::string("z"), std::string("a")},
        {std::string(""), std::string("ab")}}},
  };
  for (const Statement& statement : statements) {
    // Parsed once for all runs of the statement. It must outlive the loop below, because `e`
    // points into it and is passed to Open each time.
    sql::Statement st;
    ASSERT_TRUE(sql::Parse(std::string("Select * from T where ") + statement.where, &st).ok());
    const sql::Expr* e = std::get<sql::SelectStatement>(st.body).where.get();
    // Made once per statement and outside the loop over its runs, so that what one run leaves
    // behind meets the parameters of the next. A fresh one for each run would test nothing.
    PreparedQuery prepared;
    for (const std::vector<Variant>& params : statement.runs) {
      SCOPED_TRACE(std::string(statement.where) + " " + std::get<std::string>(params[0]));
      Found fresh;
      // The reference run parses the text again and knows nothing of `prepared`.
      ASSERT_TRUE(FindRows(file.get(), "T", statement.where, params, true, &fresh).ok());
      std::unique_ptr<QueryRows> q;
      ASSERT_TRUE(QueryRows::Open(file.get(), "T", e, params, &prepared, &q).ok());
      // Compared with the fresh plan and not with a fixed one, since the plan may depend on the
      // values: the bare "*" in the middle of the runs gives no beginning to seek by, and the runs
      // after it do.
      EXPECT_EQ(q->plan(), fresh.plan);
      std::vector<RowId> again;
      for (bool has = false; q->Next(&has).ok() && has;) again.push_back(q->row_id());
      std::sort(again.begin(), again.end());
      EXPECT_EQ(again, fresh.rows);
      // Hands the finished query back to `prepared` for the next run. `q` is moved from here, so
      // its plan and rows must have been read before.
      QueryRows::Recycle(std::move(q), &prepared);
    }
  }
}

// The update run's clean-up delete reads its rows through the index on Nome
// and removes exactly those a scan selects.
TEST(RangeSeekTest, CleanUpDeleteSeeksItsRows) {
  agg::testing::TempDir dir;
  const std::string path = dir.File("stampe.mdb");
  std::vector<std::vector<Variant>> rows;
  ASSERT_NO_FATAL_FAILURE(MakeTables(path, &rows));
  const std::string where = "Nome like '3stgiacacq*'";
  // ExpectSeekFindsTheScansRows adds to this count, so it has to start at 0. The block below
  // closes the read-only file before the database is opened for the delete.
  size_t selected = 0;
  {
    std::unique_ptr<JetFile> file;
    ASSERT_TRUE(JetFile::Open(path, FileOptions{.read_only = true}, &file).ok());
    EXPECT_EQ(ExpectSeekFindsTheScansRows(file.get(), "Stampe", where, {}, &selected),
              "seek ByNome");
  }
  // With nothing selected, the checks after the delete would hold even if it did nothing.
  ASSERT_GT(selected, 0u);
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Open(path, &db).ok());
  ASSERT_TRUE(db->Execute("Delete * from Stampe where " + where).ok());
  std::unique_ptr<Recordset> left, all;
  ASSERT_TRUE(db->OpenRecordset("Select * from Stampe where " + where, &left).ok());
  ASSERT_TRUE(db->OpenRecordset("Select * from Stampe", &all).ok());
  EXPECT_EQ(left->RecordCount(), 0L);
  // No row left that matches is not enough, as a delete that took too much would also leave none.
  // The total shows that the other rows are still there.
  EXPECT_EQ(all->RecordCount(), long(300 - selected));
  // Closes the database first, so that the checker reads the file as the delete finally left it.
  db.reset();
  EXPECT_EQ(agg::testing::CheckerProblems(path), "");
}

}  // namespace
}  // namespace jet
