// A seek through an index gives exactly the rows, in the same order, that a
// scan with the same condition gives: proven on every index of every fixture.
#include "db/query/query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "db/dao.h"
#include "db/sql/parser.h"
#include "tests/support/files.h"
#include "tests/db/support/fixture_tables.h"
#include "tests/support/fixtures.h"

namespace jet {
namespace {

std::string Bracket(const std::string& name) { return "[" + name + "]"; }

// Every row of `table` in scan order, with its row id.
void ReadAllRows(const Table& table, std::vector<std::vector<Variant>>* rows,
                 std::vector<RowId>* ids) {
  auto cursor = table.NewCursor();
  bool has = false;
  while (cursor->Next(&has).ok() && has) {
    rows->emplace_back();
    ASSERT_TRUE(cursor->Values(&rows->back()).ok());
    ids->push_back(cursor->row_id());
  }
}

// A new database at `path` holding the one table that `create` makes.
void CreateWithTable(const std::string& path, const std::string& create,
                     std::unique_ptr<Database>* db) {
  ASSERT_TRUE(Database::Create(path, db).ok());
  Status s = (*db)->Execute(create);
  ASSERT_TRUE(s.ok()) << s.ToString();
}

Status Rows(JetFile* file, const std::string& table, const sql::Expr* where,
            const std::vector<Variant>& params, bool allow_seek, std::vector<RowId>* rows,
            std::string* plan) {
  std::unique_ptr<QueryRows> q;
  JET_RETURN_IF_ERROR(QueryRows::Open(file, table, where, params, &q, allow_seek));
  *plan = q->plan();
  bool has = false;
  while (true) {
    JET_RETURN_IF_ERROR(q->Next(&has));
    if (!has) return Status::OK();
    rows->push_back(q->row_id());
  }
}

// The same for the text of a where clause on `table`.
Status RowsWhere(JetFile* file, const std::string& table, const std::string& where,
                 const std::vector<Variant>& params, bool allow_seek, std::vector<RowId>* rows,
                 std::string* plan) {
  sql::Statement st;
  JET_RETURN_IF_ERROR(sql::Parse("Select * from " + Bracket(table) + " where " + where, &st));
  return Rows(file, table, std::get<sql::SelectStatement>(st.body).where.get(), params, allow_seek,
              rows, plan);
}

// `where` compiled for the evaluator alone, against `infos` of `table`:
// what a query's rows are checked against.
void CompileForEvaluator(const JetFile& file, const std::string& table,
                         const std::vector<sql::ColumnInfo>& infos, const sql::Expr* where,
                         const std::vector<Variant>& params, sql::Condition* out) {
  sql::Scope scope;
  scope.table = table;
  scope.columns = &infos;
  scope.params = &params;
  scope.code_page = file.code_page();
  ASSERT_TRUE(sql::Condition::Compile(where, scope, out).ok());
}

// Equality on the first `k` columns of index `ri`, with `row`'s values.
bool Condition(const TableDef& def, const RealIndexDef& ri, size_t k,
               const std::vector<Variant>& row, std::string* where, std::vector<Variant>* params) {
  where->clear();
  params->clear();
  for (size_t i = 0; i < k; ++i) {
    int c = def.ColumnIndexByNumber(ri.columns[i].column_number);
    if (c < 0 || IsNull(row[c])) return false;  // `= Null` selects nothing
    // A byte the system's conversion of a code page without a table reads
    // as U+FFFD no parameter can give back; such keys are proven by the key
    // encoder's own fixture test instead. (The tables read every byte as a
    // character of its own.)
    const auto* text = std::get_if<std::string>(&row[c]);
    if (text && text->find("\xEF\xBF\xBD") != std::string::npos) return false;
    *where += (i ? " and " : "") + Bracket(def.columns[c].name) + " = ?";
    params->push_back(row[c]);
  }
  return true;
}

void ExpectSeekEqualsScan(JetFile* file, const std::string& table, const std::string& where,
                          const std::vector<Variant>& params, bool same_order) {
  sql::Statement st;
  ASSERT_TRUE(sql::Parse("Select * from " + Bracket(table) + " where " + where, &st).ok());
  const sql::Expr* e = std::get<sql::SelectStatement>(st.body).where.get();
  std::vector<RowId> seek, scan;
  std::string seek_plan, scan_plan;
  Status s = Rows(file, table, e, params, true, &seek, &seek_plan);
  ASSERT_TRUE(s.ok()) << s.ToString() << " " << where;
  ASSERT_TRUE(Rows(file, table, e, params, false, &scan, &scan_plan).ok());
  EXPECT_EQ(seek_plan.rfind("seek", 0), 0u) << where;
  if (!same_order) {
    std::sort(seek.begin(), seek.end());
    std::sort(scan.begin(), scan.end());
  }
  EXPECT_EQ(seek, scan) << table << " where " << where;
  EXPECT_FALSE(scan.empty()) << where;
}

TEST(QueryTest, SeekThroughEveryFixtureIndexFindsTheScansRows) {
  std::vector<std::string> files = agg::testing::AllFixtures();
  if (files.empty()) GTEST_SKIP() << "no Jet 3 fixtures at " << JET3_FIXTURES_DIR;
  int seeks = 0;
  agg::testing::ForEachFixtureTable(files, [&](JetFile& file, const std::string& name, Table& table,
                                               const agg::testing::TableRows& rows) {
    const TableDef& def = table.def();
    // Up to 25 rows spread over the table, for every index.
    size_t step = std::max<size_t>(1, rows.size() / 25);
    for (const RealIndexDef& ri : def.real_indexes) {
      for (size_t r = 0; r < rows.size(); r += step) {
        std::string where;
        std::vector<Variant> params;
        // Every column: one key, so row-pointer order, the scan's order.
        if (Condition(def, ri, ri.columns.size(), rows[r], &where, &params)) {
          ExpectSeekEqualsScan(&file, name, where, params, /*same_order=*/true);
          ++seeks;
        }
        // The leading column alone of a compound index: the same rows, in
        // index order.
        if (ri.columns.size() > 1 && Condition(def, ri, 1, rows[r], &where, &params)) {
          ExpectSeekEqualsScan(&file, name, where, params, /*same_order=*/false);
          ++seeks;
        }
      }
    }
  });
  EXPECT_GT(seeks, 500);
}

TEST(QueryTest, SeekKeepsTheRestOfTheCondition) {
  std::string path = agg::testing::FixturePath("nwind.mdb");
  if (path.empty()) GTEST_SKIP() << "no nwind.mdb at " << JET3_FIXTURES_DIR;
  std::unique_ptr<JetFile> file;
  ASSERT_TRUE(JetFile::Open(path, FileOptions{.read_only = true}, &file).ok());
  struct Case {
    const char* where;
    size_t rows;
  } cases[] = {
      {"CustomerID = 'alfki'", 6},     // case ignored, as Jet compares
      {"CustomerID = 'ALFKI   '", 6},  // trailing blanks ignored
      {"CustomerID = 'ALFKI' and Freight > 40", 3},
      {"CustomerID = 'ALFKI' and not (Freight > 40)", 3},
      {"CustomerID = 'NOBODY'", 0},
  };
  for (const Case& c : cases) {
    std::vector<RowId> rows;
    std::string plan;
    ASSERT_TRUE(RowsWhere(file.get(), "Orders", c.where, {}, true, &rows, &plan).ok());
    EXPECT_EQ(rows.size(), c.rows) << c.where;
    EXPECT_EQ(plan.rfind("seek", 0), 0u) << c.where << ": " << plan;
  }
}

// The rows a query finds are the rows whose decoded values pass: text tested
// as stored and columns cracked one at a time change nothing. Proven on
// every Text column of every fixture table.
TEST(QueryTest, RowsFoundAreTheRowsWhoseValuesPass) {
  std::vector<std::string> files = agg::testing::AllFixtures();
  if (files.empty()) GTEST_SKIP() << "no Jet 3 fixtures at " << JET3_FIXTURES_DIR;
  const char* const kTests[] = {"like 'a*'", ">= 'M'",       "< 'c'",         "= ?",
                                "<> ?",      "like '*e*'",   "not like 'b*'", "like '?[a-m]*'",
                                "like '*#'", "like '[!e]*'", "like ?"};
  int compared = 0;
  for (const std::string& name : files) {
    std::unique_ptr<JetFile> file;
    ASSERT_TRUE(
        JetFile::Open(agg::testing::FixturePath(name), FileOptions{.read_only = true}, &file).ok());
    const Catalog* catalog;
    ASSERT_TRUE(file->GetCatalog(&catalog).ok());
    for (const CatalogObject& o : catalog->objects()) {
      if (!o.is_table()) continue;
      std::unique_ptr<Table> table;
      ASSERT_TRUE(file->OpenTable(o.name, &table).ok());
      std::vector<std::vector<Variant>> rows;
      std::vector<RowId> ids;
      ASSERT_NO_FATAL_FAILURE(ReadAllRows(*table, &rows, &ids));
      if (rows.empty()) continue;
      const TableDef& def = table->def();
      std::vector<sql::ColumnInfo> infos = ColumnInfos(def);
      for (size_t c = 0; c < def.columns.size(); ++c) {
        if (def.columns[c].type != ColumnType::kText) continue;
        std::vector<Variant> params{rows[rows.size() / 2][c]};
        if (IsNull(params[0])) params[0] = std::string("x");
        for (const char* test : kTests) {
          SCOPED_TRACE(name + " : " + o.name + " : " + def.columns[c].name + " " + test);
          std::string where = Bracket(def.columns[c].name) + " " + test;
          sql::Statement st;
          ASSERT_TRUE(sql::Parse("Select * from " + Bracket(o.name) + " where " + where, &st).ok());
          const sql::Expr* e = std::get<sql::SelectStatement>(st.body).where.get();
          std::vector<RowId> found;
          std::string plan;
          ASSERT_TRUE(Rows(file.get(), o.name, e, params, false, &found, &plan).ok());
          sql::Condition cond;
          ASSERT_NO_FATAL_FAILURE(CompileForEvaluator(*file, o.name, infos, e, params, &cond));
          // A byte the system's conversion reads as U+FFFD (a code page
          // without a table) cannot be given back: the stored byte and the
          // decoded value are different texts, and such rows are left out.
          auto unreadable = [&](size_t r) {
            const auto* text = std::get_if<std::string>(&rows[r][c]);
            return text && text->find("\xEF\xBF\xBD") != std::string::npos;
          };
          std::vector<RowId> expected, kept;
          for (size_t r = 0; r < rows.size(); ++r)
            if (!unreadable(r) && cond.Matches(sql::VectorRow(rows[r]))) expected.push_back(ids[r]);
          for (RowId id : found) {
            size_t r = static_cast<size_t>(std::find(ids.begin(), ids.end(), id) - ids.begin());
            if (r < rows.size() && !unreadable(r)) kept.push_back(id);
          }
          EXPECT_EQ(kept, expected);
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(compared, 300);
}

// Next hands out every column of the rows it finds; FindNext only finds them.
TEST(QueryTest, NextDecodesTheRowsFound) {
  std::string path = agg::testing::FixturePath("nwind.mdb");
  if (path.empty()) GTEST_SKIP() << "no nwind.mdb at " << JET3_FIXTURES_DIR;
  std::unique_ptr<JetFile> file;
  ASSERT_TRUE(JetFile::Open(path, FileOptions{.read_only = true}, &file).ok());
  sql::Statement st;
  ASSERT_TRUE(sql::Parse("Select * from Customers where Country like 'G*'", &st).ok());
  const sql::Expr* e = std::get<sql::SelectStatement>(st.body).where.get();
  std::unique_ptr<QueryRows> q, ids;
  ASSERT_TRUE(QueryRows::Open(file.get(), "Customers", e, {}, &q).ok());
  ASSERT_TRUE(QueryRows::Open(file.get(), "Customers", e, {}, &ids).ok());
  size_t n = 0;
  while (true) {
    bool has = false, has_id = false;
    ASSERT_TRUE(q->Next(&has).ok());
    ASSERT_TRUE(ids->FindNext(&has_id).ok());
    ASSERT_EQ(has, has_id);
    if (!has) break;
    ASSERT_EQ(q->row_id(), ids->row_id());
    std::vector<Variant> row;
    ASSERT_TRUE(q->table()->ReadRow(q->row_id(), &row).ok());
    EXPECT_EQ(q->values(), row);
    ++n;
  }
  EXPECT_EQ(n, 11u);  // Germany
}

// A statement run again binds its compiled condition to the new values; a
// table other than the one it was compiled against compiles it afresh. Each
// run reuses the QueryRows the one before gave back: scans after seeks,
// seeks after scans and other tables must find what fresh runs find.
TEST(QueryTest, PreparedRunsFindWhatFreshRunsFind) {
  std::string path = agg::testing::FixturePath("nwind.mdb");
  if (path.empty()) GTEST_SKIP() << "no nwind.mdb at " << JET3_FIXTURES_DIR;
  std::unique_ptr<JetFile> file;
  ASSERT_TRUE(JetFile::Open(path, FileOptions{.read_only = true}, &file).ok());
  struct Run {
    const char* table;
    const char* first;
    const char* second;
    size_t rows;
  };
  struct Statement {
    const char* where;
    std::vector<Run> runs;
  } statements[] = {
      {"Country = ? and City like ?",
       {{"Customers", "Germany", "*", 11},
        {"Customers", "France", "P*", 2},
        {"Customers", "Nowhere", "*", 0},
        {"Suppliers", "Germany", "*", 3},
        {"Customers", "germany", "b*", 2},  // Berlin, Brandenburg; case ignored
        {"Suppliers", "UK", "*", 2},
        {"Customers", "France", "*", 11}}},
      // City is indexed in Customers: text the code page cannot hold gives
      // no seek, so the plan changes from run to run.
      {"City = ? and Country like ?",
       {{"Customers", "London", "*", 6},
        {"Customers", "\xE4\xB8\xAD", "*", 0},
        {"Customers", "berlin", "G*", 1},
        {"Suppliers", "London", "*", 1},
        {"Customers", "Madrid", "Spain", 3},
        {"Customers", "\xE4\xB8\xAD", "*", 0}}},
  };
  std::set<std::string> plans;
  for (const Statement& statement : statements) {
    sql::Statement st;
    ASSERT_TRUE(sql::Parse(std::string("Select * from T where ") + statement.where, &st).ok());
    const sql::Expr* e = std::get<sql::SelectStatement>(st.body).where.get();
    PreparedQuery prepared;
    for (const Run& r : statement.runs) {
      SCOPED_TRACE(std::string(statement.where) + ": " + r.table + " " + r.first + " " + r.second);
      std::vector<Variant> params{std::string(r.first), std::string(r.second)};
      std::vector<RowId> fresh, again;
      std::string plan;
      ASSERT_TRUE(Rows(file.get(), r.table, e, params, true, &fresh, &plan).ok());
      plans.insert(plan);
      std::unique_ptr<QueryRows> q;
      ASSERT_TRUE(QueryRows::Open(file.get(), r.table, e, params, &prepared, &q).ok());
      EXPECT_EQ(prepared.table, r.table);
      EXPECT_EQ(q->plan(), plan);
      bool has = false;
      std::vector<std::vector<Variant>> values;
      while (q->Next(&has).ok() && has) {
        again.push_back(q->row_id());
        values.push_back(q->values());
      }
      EXPECT_EQ(again, fresh);
      EXPECT_EQ(again.size(), r.rows);
      ASSERT_NE(q->table(), nullptr);
      for (size_t i = 0; i < again.size(); ++i) {
        std::vector<Variant> read;
        ASSERT_TRUE(q->table()->ReadRow(again[i], &read).ok());
        EXPECT_EQ(values[i], read) << i;
      }
      QueryRows::Recycle(std::move(q), &prepared);
      EXPECT_NE(prepared.spare, nullptr);
    }
  }
  EXPECT_TRUE(plans.count("scan"));
  EXPECT_GE(plans.size(), 2u);  // and a seek
}

// A clause that is one Like test on a Text column is matched on the stored
// bytes without the evaluator; it must find what the evaluator finds on the
// decoded values, and what the same test finds on a Memo column holding the
// same texts (which goes through the evaluator).
TEST(QueryTest, LikeOnStoredTextAgreesWithTheEvaluator) {
  agg::testing::TempDir dir;
  const std::string path = dir.File("like.mdb");
  {
    std::unique_ptr<Database> db;
    ASSERT_NO_FATAL_FAILURE(
        CreateWithTable(path, "Create table T (Id long, Nome text(255), Note memo)", &db));
    const std::string long_text = std::string(200, 'a') + "z" + std::string(54, 'b');
    const Variant texts[] = {
        std::string("Città"),
        std::string("CITTÀ"),
        std::string("citta"),
        std::string("Ärger"),
        std::string("ärger"),
        std::string("Straße"),
        std::string("strasse"),
        std::string("abc  "),
        std::string("abc"),
        std::string(""),
        Null{},
        std::string("   "),
        std::string("a*b"),
        std::string("a?b"),
        std::string("a#1"),
        std::string("[x]"),
        std::string("x-y"),
        std::string("3stgiacacq01"),
        std::string("3STGIACACQ"),
        std::string("3stgiacac"),
        std::string("æon"),
        std::string("Œuvre"),
        std::string("ñandú"),
        std::string("123"),
        std::string("12a"),
        std::string(" lead"),
        long_text,
    };
    int32_t id = 0;
    for (const Variant& t : texts) {
      Status s = db->Execute("Insert into T (Id, Nome, Note) values (?, ?, ?)", {++id, t, t});
      ASSERT_TRUE(s.ok()) << s.ToString();
    }
  }
  const char* const kPatterns[] = {
      "*",       "",      " ",     "a*",     "A*",           "citt*", "città",
      "CITTA",   "ärger", "Ä*",    "stra?e", "*ss*",         "abc",   "abc ",
      "a[*]b",   "a[?]b", "a[#]1", "a#1",    "a?b",          "[[]x]", "[a-c]*",
      "[!a-c]*", "[x-]*", "x[-]y", "#*",     "##?",          "*#",    "3stgiacacq*",
      "*ñ*",     "[àá]*", "æ*",    "œ*",     "*a*a*a*a*z*b", "?",     " *",
      "*z*",     "[]abc", "Ω*",
  };
  std::unique_ptr<JetFile> file;
  ASSERT_TRUE(JetFile::Open(path, FileOptions{.read_only = true}, &file).ok());
  std::unique_ptr<Table> table;
  ASSERT_TRUE(file->OpenTable("T", &table).ok());
  std::vector<std::vector<Variant>> rows;
  std::vector<RowId> ids;
  ASSERT_NO_FATAL_FAILURE(ReadAllRows(*table, &rows, &ids));
  ASSERT_EQ(rows.size(), 27u);
  std::vector<sql::ColumnInfo> infos = ColumnInfos(table->def());
  size_t matched = 0;
  for (const char* pattern : kPatterns) {
    for (const char* test : {"Nome like ?", "Nome not like ?", "Note like ?"}) {
      SCOPED_TRACE(std::string(test) + " '" + pattern + "'");
      sql::Statement st;
      ASSERT_TRUE(sql::Parse(std::string("Select * from T where ") + test, &st).ok());
      const sql::Expr* e = std::get<sql::SelectStatement>(st.body).where.get();
      std::vector<Variant> params{std::string(pattern)};
      std::vector<RowId> found;
      std::string plan;
      ASSERT_TRUE(Rows(file.get(), "T", e, params, true, &found, &plan).ok());
      sql::Condition cond;
      ASSERT_NO_FATAL_FAILURE(CompileForEvaluator(*file, "T", infos, e, params, &cond));
      std::vector<RowId> expected;
      for (size_t r = 0; r < rows.size(); ++r)
        if (cond.Matches(sql::VectorRow(rows[r]))) expected.push_back(ids[r]);
      EXPECT_EQ(found, expected);
      if (test[5] == 'l') matched += found.size();
    }
  }
  EXPECT_GT(matched, 100u);  // the table of cases is not all misses
  // A few answers spelled out, so that both paths being wrong alike shows.
  auto count = [&](const std::string& pattern) {
    std::vector<RowId> found;
    std::string plan;
    EXPECT_TRUE(
        RowsWhere(file.get(), "T", "Nome like '" + pattern + "'", {}, true, &found, &plan).ok());
    return found.size();
  };
  EXPECT_EQ(count("città"), 2u);  // case ignored, accents not
  EXPECT_EQ(count("ÄRGER"), 2u);
  EXPECT_EQ(count("abc"), 2u);  // trailing blanks ignored
  EXPECT_EQ(count(""), 2u);     // the empty text and the blanks
  EXPECT_EQ(count("*"), 26u);   // all but Null
  EXPECT_EQ(count("3stgiacacq*"), 2u);
  EXPECT_EQ(count("a[*]b"), 1u);
}

// Like scans take most rows in place from their page: across pages, deleted
// slots and relocated rows they find what the evaluator finds, and a
// damaged row in the middle of a page is still an error naming the file.
TEST(QueryTest, LikeScanAcrossPagesRelocationsAndDamage) {
  agg::testing::TempDir dir;
  const std::string path = dir.File("pages.mdb");
  {
    std::unique_ptr<Database> db;
    ASSERT_NO_FATAL_FAILURE(CreateWithTable(path, "Create table T (Id long, Nome text(255))", &db));
    auto nome = [](int32_t id) {
      return (id % 3 ? "b" : "a") + std::to_string(id) + std::string(60, 'x');
    };
    for (int32_t id = 0; id < 400; ++id)
      ASSERT_TRUE(db->Execute("Insert into T (Id, Nome) values (?, ?)", {id, nome(id)}).ok());
    for (int32_t id = 0; id < 400; id += 7)
      ASSERT_TRUE(db->Execute("Delete * from T where Id = ?", {id}).ok());
    // Grown rows no longer fit where they were and move to other pages.
    for (int32_t id = 1; id < 400; id += 5) {
      ASSERT_TRUE(
          db->Execute("Update T set Nome = ? where Id = ?", {nome(id) + std::string(180, 'y'), id})
              .ok());
    }
  }
  auto find = [&](JetFile* file, const std::string& where, std::vector<RowId>* rows) {
    std::string plan;
    return RowsWhere(file, "T", where, {std::string("a*")}, false, rows, &plan);
  };
  std::string bytes = agg::testing::ReadFileBytes(path);
  uint32_t first_page = 0;
  {
    std::unique_ptr<JetFile> file;
    ASSERT_TRUE(JetFile::Open(path, FileOptions{.read_only = true}, &file).ok());
    std::vector<RowId> like, evaluated;
    ASSERT_TRUE(find(file.get(), "Nome like ?", &like).ok());
    ASSERT_TRUE(find(file.get(), "Nome like ? or Id < 0", &evaluated).ok());
    EXPECT_EQ(like, evaluated);
    EXPECT_EQ(like.size(), 114u);  // 134 multiples of 3, less the 20 of 21 deleted
    std::unique_ptr<Table> t;
    ASSERT_TRUE(file->OpenTable("T", &t).ok());
    auto c = t->NewCursor();
    bool has = false;
    std::set<uint32_t> pages;
    int relocated = 0;
    while (c->Next(&has).ok() && has) {
      pages.insert(c->row_id().page);
      RowBytes row;
      ASSERT_TRUE(t->LocateLiveRow(c->row_id(), &row).ok());
      relocated += row.data_at != c->row_id();
    }
    EXPECT_GT(pages.size(), 5u);
    EXPECT_GT(relocated, 10);
    first_page = *pages.begin();
  }
  auto expect_damaged = [&](const std::string& damaged_bytes) {
    std::unique_ptr<PageFile> damaged;
    ASSERT_TRUE(PageFileFromBytes("damaged.mdb", damaged_bytes, &damaged).ok());
    std::unique_ptr<JetFile> file;
    ASSERT_TRUE(JetFile::Open(std::move(damaged), &file).ok());
    std::vector<RowId> rows;
    Status s = find(file.get(), "Nome like ?", &rows);
    EXPECT_EQ(s.number(), err::kCorrupt) << s.ToString();
    EXPECT_NE(s.description().find("damaged.mdb"), std::string::npos) << s.description();
  };
  // Row 3 of the first page starts inside the slot table.
  const size_t page = size_t{first_page} * kPageSize;
  std::string slot_damaged = bytes;
  slot_damaged[page + 10 + 2 * 3] = 0x02;
  slot_damaged[page + 10 + 2 * 3 + 1] = 0x00;
  expect_damaged(slot_damaged);
  // Row 5's bytes are where they should be, but its count of variable
  // columns (the byte before its one-byte null mask) runs past it.
  std::string row_damaged = bytes;
  const size_t row4_start =
      GetU16(reinterpret_cast<const uint8_t*>(&bytes[page + 10 + 2 * 4])) & kSlotOffsetMask;
  row_damaged[page + row4_start - 2] = static_cast<char>(0xFF);
  expect_damaged(row_damaged);
}

}  // namespace
}  // namespace jet
