// Row writes with constraints, defaults and index upkeep, on copies of real
// databases and on created ones; after each write our reader, mdb-json and
// mdb-reader must agree on the rows and both checkers must call the file clean.
#include "db/schema/table_writer.h"

#include <gtest/gtest.h>

#include <map>

#include "db/schema/column_properties.h"
#include "db/dao.h"
#include "db/schema/jet_file.h"
#include "db/schema/new_database.h"
#include "db/schema/relationships.h"
#include "db/schema/schema_change.h"
#include "db/sql/parser.h"
#include "tests/db/support/write_oracles.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"

namespace jet {
namespace {

using agg::testing::FixturePath;
using agg::testing::OpenJetFile;
using agg::testing::ReadFileBytes;
using agg::testing::TempDir;
namespace oracles = agg::testing;

// A writable copy of a fixture, or of a database made by `Create`.
class Scratch {
 public:
  // Returns false both when the fixture is missing and when the copy cannot be opened, and
  // NEED_FIXTURE turns either into a skipped test. The copy lies in this object's own directory,
  // so writes never reach the fixture itself.
  bool CopyFixture(const std::string& name) {
    path_ = agg::testing::CopyFixture(name, dir_);
    if (path_.empty()) return false;
    file_ = OpenJetFile(path_, false);
    return file_ != nullptr;
  }
  // Returns void because gtest's ASSERT macros expand to a plain `return`, which a function with a
  // result could not hold.
  void Create(const std::vector<std::string>& statements) {
    path_ = dir_.File("made.mdb");
    ASSERT_TRUE(CreateDatabase(path_).ok());
    file_ = OpenJetFile(path_, false);
    ASSERT_NE(file_, nullptr);
    for (const std::string& text : statements) {
      sql::Statement st;
      Status s = sql::Parse(text, &st);
      ASSERT_TRUE(s.ok()) << s.ToString();
      // `body` is a variant, so at most one of these two branches runs for a statement. Just
      // create table and create index have an effect here; for them `s` is overwritten, and the
      // check below then covers the execution as well as the parse.
      if (auto* t = std::get_if<sql::CreateTableStatement>(&st.body)) s = CreateTable(*file_, *t);
      if (auto* i = std::get_if<sql::CreateIndexStatement>(&st.body)) s = CreateIndex(*file_, *i);
      ASSERT_TRUE(s.ok()) << text << ": " << s.ToString();
    }
    // Done once after the last statement and before `table()` opens anything by name.
    file_->ReloadCatalog();
  }

  JetFile& file() { return *file_; }
  const std::string& path() const { return path_; }

  // Opens a table on first use and hands out the same object from then on. Tests may hold the
  // reference while they open other tables, since the map owns each Table through a pointer. The
  // price is that the object keeps the definition it read: after a cascade from another table has
  // changed its rows, a test must call Reload() before it relies on RowCount().
  Table& table(const std::string& name) {
    auto& t = tables_[name];
    if (!t) {
      Status s = file_->OpenTable(name, &t);
      EXPECT_TRUE(s.ok()) << s.ToString();
    }
    return *t;
  }
  // Values by column name; other columns unset.
  RowValues Values(const std::string& name, const std::map<std::string, Variant>& byname) {
    Table& t = table(name);
    // One slot per column, in the order of the table's definition. An unset slot is not the same
    // as Null(): on insert it lets the default apply, while Null() is a value to be written, as
    // the refused edit of a required CompanyName shows.
    RowValues v(t.def().columns.size());
    for (const auto& [col, value] : byname) {
      int c = t.def().FindColumn(col);
      EXPECT_GE(c, 0) << col;
      // A misspelt column name fails the test above; the guard keeps -1 from being used as an
      // index.
      if (c >= 0) v[c] = value;
    }
    return v;
  }
  // The live rows whose `col` holds `value` (compared as an index would).
  std::vector<RowId> Find(const std::string& name, const std::string& col, const Variant& value) {
    Table& t = table(name);
    std::vector<RowId> rows;
    // The two lists run in parallel, one value for each column. Comparing as an index does means
    // that a search for "zztop" also finds rows holding "ZZTOP".
    Status s = FindRowsWithValues(t, {t.def().FindColumn(col)}, {value}, 0, &rows);
    EXPECT_TRUE(s.ok()) << s.ToString();
    return rows;
  }
  Variant Get(const std::string& name, RowId id, const std::string& col) {
    Table& t = table(name);
    std::vector<Variant> row;
    Status s = t.ReadRow(id, &row);
    EXPECT_TRUE(s.ok()) << s.ToString();
    // A failed read has already been recorded as a test failure, so the Null given back here
    // merely lets the test run on.
    return s.ok() ? row[t.def().FindColumn(col)] : Variant(Null());
  }

 private:
  // Members are destroyed in reverse order: the tables go first, then the file they were opened
  // from, and the directory holding it last. Keep this order when adding members.
  TempDir dir_;
  std::string path_;
  std::unique_ptr<JetFile> file_;
  std::map<std::string, std::unique_ptr<Table>> tables_;
};

// Our reader (through a fresh open of the file), mdb-json and mdb-reader give
// the same rows of `table`, and both checkers call the file clean.
void ExpectConsistent(const std::string& path, const std::vector<std::string>& tables) {
  // This check runs in any case. When UseOracles() is false, the comparison of rows below is left
  // out and this result is the whole verdict.
  EXPECT_EQ(oracles::CheckerProblems(path), "");
  if (!oracles::UseOracles()) return;
  // A separate open reads what the writes left in the file, not what the test's own handle still
  // has in memory.
  std::unique_ptr<JetFile> file = OpenJetFile(path, true);
  ASSERT_NE(file, nullptr);
  for (const std::string& name : tables) {
    SCOPED_TRACE(name);
    std::unique_ptr<Table> t;
    ASSERT_TRUE(file->OpenTable(name, &t).ok());
    std::vector<oracles::ColumnInfo> columns;
    for (const ColumnDef& c : t->def().columns) columns.push_back({c.name, c.type});
    std::vector<std::vector<Variant>> rows;
    std::unique_ptr<Table::Cursor> cursor = t->NewCursor();
    // `has` turns false once the cursor is past the last row. Each row is read straight into a
    // newly appended vector, so `rows` keeps the cursor's order.
    for (;;) {
      bool has = false;
      ASSERT_TRUE(cursor->Next(&has).ok());
      if (!has) break;
      rows.emplace_back();
      ASSERT_TRUE(cursor->Values(&rows.back()).ok());
    }
    // Compares the count kept with the table against the rows a scan really meets, so a write that
    // updates just one of the two shows up here.
    EXPECT_EQ(rows.size(), t->RowCount());
    EXPECT_EQ(oracles::MdbJsonDifference(path, name, columns, rows), "") << "mdb-json";
    EXPECT_EQ(oracles::MdbReaderDifference(path, name, columns, rows), "") << "mdb-reader";
  }
}

// Has to be a macro: GTEST_SKIP returns from the function it stands in, which must be the test
// body. `name` must be a string literal, because the message is built by joining adjacent
// literals.
#define NEED_FIXTURE(scratch, name) \
  if (!(scratch).CopyFixture(name)) \
  GTEST_SKIP() << "fixture " name " not found in " JET3_FIXTURES_DIR

// ---- Inserts, deletes and updates keep every structure valid ---------------

TEST(TableWriterTest, ManyInsertsDeletesAndGrowingEditsOnAnIndexedTable) {
  Scratch db;
  NEED_FIXTURE(db, "compIndexTestV1997.mdb");
  Table& t = db.table("Table1");
  // The fixture brings rows of its own, so later counts are given relative to this one.
  const uint32_t before = t.RowCount();
  std::vector<RowId> added;
  for (int i = 0; i < 700; ++i) {
    RowId id;
    // 7919 shares no factor with 1000, so the 700 keys are all different and come in scattered
    // order: i = 0, 1, 2 give -300, 619, 538. Both negative and positive keys occur, and none is
    // -7, which would need i = 947; the search for -7 below relies on that. The accented letter
    // sends the text through the code page.
    RowValues v = db.Values("Table1", {{"CD_AGENTE", int32_t{(i * 7919) % 1000 - 300}},
                                       {"RS_AGENTE", std::string("città n.") + std::to_string(i)}});
    Status s = InsertRow(db.file(), t, v, &id);
    ASSERT_TRUE(s.ok()) << i << ": " << s.ToString();
    added.push_back(id);
  }
  // The count is read from the same Table object the inserts went through, without a Reload().
  EXPECT_EQ(t.RowCount(), before + 700);
  // An unwritten column took its default; one without a default is Null.
  EXPECT_EQ(db.Get("Table1", added[0], "DC_AGENTE"), Variant(Null()));
  // Takes i = 0, 3, ..., 699, which is 234 rows. The two groups edited below, i % 3 == 1 and i % 3
  // == 2, have 233 rows each, so no deleted row is touched again.
  for (size_t i = 0; i < added.size(); i += 3) {
    Status s = DeleteRow(db.file(), t, added[i]);
    ASSERT_TRUE(s.ok()) << s.ToString();
  }
  // Grow some rows to the column's full width (they move and are forwarded)
  // and shrink others.
  for (size_t i = 1; i < added.size(); i += 3) {
    // The letter changes with i, so rows swapped or mixed up while they move would not compare
    // equal.
    std::string wide(55, static_cast<char>('a' + i % 26));
    // Uses the row id the insert returned; that id must go on naming the row wherever its data
    // ends up. The id is used again by no other step, but the oracles read the moved row back at
    // the end.
    ASSERT_TRUE(UpdateRow(db.file(), t, added[i],
                          db.Values("Table1", {{"RS_AGENTE", wide}, {"DC_AGENTE", wide}}))
                    .ok());
    // The last i here is 697, so i + 1 stays within the 700 ids. These rows get shorter and all
    // take the same key, which puts 233 equal entries next to each other.
    ASSERT_TRUE(
        UpdateRow(db.file(), t, added[i + 1],
                  db.Values("Table1", {{"RS_AGENTE", std::string()}, {"CD_AGENTE", int32_t{-7}}}))
            .ok());
  }
  // The edits move rows about but must not count as inserts or deletes: just the 234 deletions
  // lower the number.
  EXPECT_EQ(t.RowCount(), before + 700 - 234);
  // One hit for each row with i % 3 == 2. More would mean leftover entries, fewer would mean that
  // an edit did not reach the key.
  EXPECT_EQ(db.Find("Table1", "CD_AGENTE", int32_t{-7}).size(), 233u);
  ExpectConsistent(db.path(), {"Table1"});
}

TEST(TableWriterTest, MemoAndOleValuesOfEverySizeAreWrittenAndFreed) {
  Scratch db;
  NEED_FIXTURE(db, "nwind.mdb");
  Table& t = db.table("Employees");
  RowId id;
  // A new employee, so that no order refers to it. Orders are related to Employees, and the delete
  // at the end must not be refused on that account.
  ASSERT_TRUE(InsertRow(db.file(), t,
                        db.Values("Employees", {{"LastName", std::string("Rossi")},
                                                {"FirstName", std::string("Lucia")}}),
                        &id)
                  .ok());
  // The sizes climb to 40000 and then fall to 12 and 1, so the same row sees short values replaced
  // by long ones and long values by short ones. Photo is twice as long as Notes, so the two
  // columns reach a given length in different rounds.
  const size_t sizes[] = {1, 32, 33, 500, 2030, 2100, 9000, 40000, 12, 1};
  for (size_t n : sizes) {
    SCOPED_TRACE(n);
    std::string memo;  // n characters, n bytes in the code page
    // Counts characters, not bytes of the string: "è" takes two bytes in UTF-8. For n = 500 there
    // are 72 of them, so the string is 572 bytes long in memory.
    for (size_t i = 0; i < n; ++i) memo += i % 7 == 0 ? "è" : std::string(1, 'a' + i % 26);
    // The fill byte follows the size, for example 40 for 9000 and 12 for 12, so bytes left over
    // from the previous round's value would not match.
    Binary ole{std::string(n * 2, static_cast<char>(n & 0xFF))};
    Status s =
        UpdateRow(db.file(), t, id, db.Values("Employees", {{"Notes", memo}, {"Photo", ole}}));
    ASSERT_TRUE(s.ok()) << s.ToString();
    // Reads back after each round, while the next value has not yet overwritten this one.
    EXPECT_EQ(db.Get("Employees", id, "Notes"), Variant(memo));
    EXPECT_EQ(db.Get("Employees", id, "Photo"), Variant(ole));
  }
  // The last round left one-character text, so the memo is made long again to give the delete
  // below something to free.
  ASSERT_TRUE(
      UpdateRow(db.file(), t, id, db.Values("Employees", {{"Notes", std::string(5000, 'x')}}))
          .ok());
  ASSERT_TRUE(DeleteRow(db.file(), t, id).ok());  // its long values are freed
  ExpectConsistent(db.path(), {"Employees"});
}

// ---- AutoNumber and defaults -------------------------------------------------

TEST(TableWriterTest, AutoNumberTakesTheNextValueAndDefaultsFillUnwrittenColumns) {
  Scratch db;
  NEED_FIXTURE(db, "nwind.mdb");
  Table& shippers = db.table("Shippers");
  RowId a, b, c;
  // Gives just CompanyName, so ShipperID has to come from the AutoNumber. The lambda returns
  // nothing, as the ASSERT inside it requires.
  auto add = [&](const char* name, RowId* id) {
    Status s = InsertRow(db.file(), shippers,
                         db.Values("Shippers", {{"CompanyName", std::string(name)}}), id);
    ASSERT_TRUE(s.ok()) << s.ToString();
  };
  add("Corriere Veloce", &a);
  add("Spedizioni Nord", &b);
  // The fixture's highest number is 3, so the first new row gets 4.
  EXPECT_EQ(db.Get("Shippers", a, "ShipperID"), Variant(int32_t{4}));
  EXPECT_EQ(db.Get("Shippers", b, "ShipperID"), Variant(int32_t{5}));
  // Removes the row with the highest number. A writer that took the highest existing value plus
  // one would now hand out 5 a second time; the expected 6 shows that it works from a counter of
  // its own.
  ASSERT_TRUE(DeleteRow(db.file(), shippers, b).ok());
  add("Trasporti Sud", &c);
  EXPECT_EQ(db.Get("Shippers", c, "ShipperID"), Variant(int32_t{6}));  // numbers are not reused

  Table& details = db.table("Order Details");
  std::vector<Variant> fresh;
  // Gives the values a new row starts with, by column position. Quantity comes out as an Integer 1
  // and UnitPrice as a Currency 0, converted from default texts to the column's type, while
  // OrderID, which has no default, is Null.
  ASSERT_TRUE(NewRowValues(db.file(), details, &fresh).ok());
  EXPECT_EQ(fresh[details.def().FindColumn("Quantity")], Variant(int16_t{1}));
  EXPECT_EQ(fresh[details.def().FindColumn("UnitPrice")], Variant(Currency{0}));
  EXPECT_EQ(fresh[details.def().FindColumn("OrderID")], Variant(Null()));
  RowId d;
  ASSERT_TRUE(
      InsertRow(
          db.file(), details,
          db.Values("Order Details", {{"OrderID", int32_t{10248}}, {"ProductID", int32_t{1}}}), &d)
          .ok());
  // The insert named just the two key columns, so these values come from the same defaults that
  // NewRowValues showed.
  EXPECT_EQ(db.Get("Order Details", d, "Quantity"), Variant(int16_t{1}));
  EXPECT_EQ(db.Get("Order Details", d, "Discount"), Variant(0.0f));
  Table& products = db.table("Products");
  RowId p;
  ASSERT_TRUE(InsertRow(db.file(), products,
                        db.Values("Products", {{"ProductName", std::string("Olio d'oliva")}}), &p)
                  .ok());
  EXPECT_EQ(db.Get("Products", p, "Discontinued"), Variant(false));  // DefaultValue "=No"
  // A default of zero must be told apart from no default, which would have left Null.
  EXPECT_EQ(db.Get("Products", p, "UnitsInStock"), Variant(int16_t{0}));
  ExpectConsistent(db.path(), {"Shippers", "Order Details", "Products"});
}

// ---- Refused writes change nothing ------------------------------------------

struct Refusal {
  // Shown in the failure trace, as all cases run through one loop.
  const char* what;
  enum Op { kInsert, kUpdate, kDelete } op;
  const char* table;
  const char* key_column;  // update/delete: the row whose key_column = key
  // Inserts do not use the key and leave it Null.
  Variant key;
  // Empty for deletes. For an update it holds just the columns to be changed.
  std::map<std::string, Variant> values;
  // The number the returned Status must carry. The kind of refusal matters, not just that the
  // write failed.
  int error;
};

TEST(TableWriterTest, RefusedWritesLeaveTheFileByteForByteUnchanged) {
  Scratch db;
  NEED_FIXTURE(db, "nwind.mdb");
  // The text does not matter. It fills the required CompanyName, so that a case is refused for the
  // reason it names and not for a missing value.
  const std::string s40 = "x";
  // Points easy to miss: a missing primary key gives kIndexNull, while a missing required column
  // gives kRequired. "BEVERAGES" with two trailing spaces collides with the stored category, so
  // neither letter case nor trailing spaces make a key different. Currency counts ten-thousandths,
  // so Currency{10000} is 1. Text given for a number column is converted where possible, so
  // "dodici" fails as a type mismatch.
  const Refusal cases[] = {
      {"required left Null",
       Refusal::kInsert,
       "Shippers",
       "",
       Null(),
       {{"Phone", std::string("1")}},
       err::kRequired},
      {"zero-length text not allowed",
       Refusal::kInsert,
       "Shippers",
       "",
       Null(),
       {{"CompanyName", std::string()}},
       err::kZeroLength},
      {"duplicate primary key",
       Refusal::kInsert,
       "Customers",
       "",
       Null(),
       {{"CustomerID", std::string("ALFKI")}, {"CompanyName", s40}},
       err::kDuplicateKey},
      {"duplicate key in another letter case",
       Refusal::kInsert,
       "Customers",
       "",
       Null(),
       {{"CustomerID", std::string("alfki")}, {"CompanyName", s40}},
       err::kDuplicateKey},
      {"primary key Null",
       Refusal::kInsert,
       "Customers",
       "",
       Null(),
       {{"CompanyName", s40}},
       err::kIndexNull},
      {"duplicate in a unique index",
       Refusal::kInsert,
       "Categories",
       "",
       Null(),
       {{"CategoryName", std::string("BEVERAGES  ")}},
       err::kDuplicateKey},
      {"duplicate two-column key",
       Refusal::kInsert,
       "Order Details",
       "",
       Null(),
       {{"OrderID", int32_t{10248}},
        {"ProductID", int32_t{11}},
        {"UnitPrice", Currency{10000}},
        {"Quantity", int16_t{1}},
        {"Discount", 0.0f}},
       err::kDuplicateKey},
      {"related record required",
       Refusal::kInsert,
       "Orders",
       "",
       Null(),
       {{"CustomerID", std::string("NOONE")}},
       err::kRelatedRecordRequired},
      {"related shipper required",
       Refusal::kInsert,
       "Orders",
       "",
       Null(),
       {{"ShipVia", int32_t{99}}},
       err::kRelatedRecordRequired},
      {"text wider than the column",
       Refusal::kInsert,
       "Customers",
       "",
       Null(),
       {{"CustomerID", std::string("TOOLONG")}, {"CompanyName", s40}},
       err::kFieldTooSmall},
      {"binary data for a Text column",
       Refusal::kInsert,
       "Customers",
       "",
       Null(),
       {{"CustomerID", std::string("QQQQQ")}, {"CompanyName", Binary{"\x01"}}},
       err::kTypeMismatch},
      {"text that is no number",
       Refusal::kInsert,
       "Order Details",
       "",
       Null(),
       {{"OrderID", int32_t{10248}}, {"ProductID", std::string("dodici")}},
       err::kTypeMismatch},
      {"delete with related records",
       Refusal::kDelete,
       "Customers",
       "CustomerID",
       std::string("ALFKI"),
       {},
       err::kRelatedRecordsExist},
      {"delete a shipper in use",
       Refusal::kDelete,
       "Shippers",
       "ShipperID",
       int32_t{1},
       {},
       err::kRelatedRecordsExist},
      {"key changed to one that exists",
       Refusal::kUpdate,
       "Customers",
       "CustomerID",
       std::string("ALFKI"),
       {{"CustomerID", std::string("ANATR")}},
       err::kDuplicateKey},
      {"AutoNumber changed",
       Refusal::kUpdate,
       "Employees",
       "EmployeeID",
       int32_t{1},
       {{"EmployeeID", int32_t{77}}},
       err::kFieldNotUpdatable},
      {"foreign key changed to nothing",
       Refusal::kUpdate,
       "Orders",
       "OrderID",
       int32_t{10248},
       {{"EmployeeID", int32_t{999}}},
       err::kRelatedRecordRequired},
      {"required emptied on edit",
       Refusal::kUpdate,
       "Customers",
       "CustomerID",
       std::string("ALFKI"),
       {{"CompanyName", Null()}},
       err::kRequired},
      {"zero-length text on edit",
       Refusal::kUpdate,
       "Customers",
       "CustomerID",
       std::string("ALFKI"),
       {{"ContactName", std::string()}},
       err::kZeroLength},
  };
  // One snapshot serves all cases, since each must leave the file as it found it.
  const std::string original = ReadFileBytes(db.path());
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    Table& t = db.table(c.table);
    // The file comparison cannot see a count changed just in memory, so the count is checked on
    // its own.
    const uint32_t rows = t.RowCount();
    Status s;
    if (c.op == Refusal::kInsert) {
      // Leaves out the last argument: a caller that does not need the new row's id may omit it.
      s = InsertRow(db.file(), t, db.Values(c.table, c.values));
    } else {
      std::vector<RowId> found = db.Find(c.table, c.key_column, c.key);
      // The key must name exactly one existing row; otherwise the case would test a different
      // write from the one it describes.
      ASSERT_EQ(found.size(), 1u);
      s = c.op == Refusal::kDelete
              ? DeleteRow(db.file(), t, found[0])
              : UpdateRow(db.file(), t, found[0], db.Values(c.table, c.values));
    }
    EXPECT_EQ(s.number(), c.error) << s.ToString();
    // The error text has to name the database file as well as the problem.
    EXPECT_NE(s.description().find(db.path()), std::string::npos) << s.description();
    EXPECT_EQ(t.RowCount(), rows);
    // Stops the test at the first change, as later cases would be compared with a file that
    // already differs. Comparing inside ASSERT_TRUE keeps gtest from printing two whole databases.
    ASSERT_TRUE(ReadFileBytes(db.path()) == original) << "the file changed";
  }
}

// ---- Relationships ---------------------------------------------------------------

TEST(TableWriterTest, CascadesFollowNorthwindRelationships) {
  Scratch db;
  NEED_FIXTURE(db, "nwind.mdb");
  // CustomersOrders cascades updates: the customer's orders follow its key.
  std::vector<RowId> alfki = db.Find("Customers", "CustomerID", std::string("ALFKI"));
  ASSERT_EQ(alfki.size(), 1u);
  // Fixes the starting number, so that the six orders found later are known to be the moved ones.
  ASSERT_EQ(db.Find("Orders", "CustomerID", std::string("ALFKI")).size(), 6u);
  // This relationship cascades updates but not deletes; deleting the same customer is among the
  // refused writes above.
  Status s = UpdateRow(db.file(), db.table("Customers"), alfki[0],
                       db.Values("Customers", {{"CustomerID", std::string("ZZTOP")}}));
  ASSERT_TRUE(s.ok()) << s.ToString();
  // No order may stay behind under the old key, in the rows or in the index on them.
  EXPECT_EQ(db.Find("Orders", "CustomerID", std::string("ALFKI")).size(), 0u);
  // The lower-case search finds the new "ZZTOP" keys because the lookup compares as an index does.
  EXPECT_EQ(db.Find("Orders", "CustomerID", std::string("zztop")).size(), 6u);

  // OrdersOrder Details cascades deletes.
  std::vector<RowId> order = db.Find("Orders", "OrderID", int32_t{10248});
  ASSERT_EQ(order.size(), 1u);
  // The order has detail lines, so its deletion below really has something to cascade to.
  ASSERT_EQ(db.Find("Order Details", "OrderID", int32_t{10248}).size(), 3u);
  s = DeleteRow(db.file(), db.table("Orders"), order[0]);
  ASSERT_TRUE(s.ok()) << s.ToString();
  EXPECT_EQ(db.Find("Order Details", "OrderID", int32_t{10248}).size(), 0u);

  // A Null foreign key needs no related record.
  s = InsertRow(db.file(), db.table("Orders"),
                db.Values("Orders", {{"ShipCity", std::string("Bari")}}));
  // ShipCity is the one column given, so the columns that refer to other tables stay without a
  // value, which counts as no reference. An unknown CustomerID, by contrast, is refused in the
  // test above.
  ASSERT_TRUE(s.ok()) << s.ToString();
  // The tables a cascade changed read right through a table opened earlier,
  // once it re-reads its definition.
  ASSERT_TRUE(db.table("Order Details").Reload().ok());
  ExpectConsistent(db.path(), {"Customers", "Orders", "Order Details"});
}

TEST(TableWriterTest, CascadesFollowTheIndexTestRelationships) {
  Scratch db;
  NEED_FIXTURE(db, "indexTestV1997.mdb");
  // Table3Table1 cascades updates of Table3.id into Table1.otherfk2.
  std::vector<RowId> t3 = db.Find("Table3", "id", int32_t{11});
  ASSERT_EQ(t3.size(), 1u);
  Status s =
      UpdateRow(db.file(), db.table("Table3"), t3[0], db.Values("Table3", {{"id", int32_t{99}}}));
  ASSERT_TRUE(s.ok()) << s.ToString();
  // Two rows referred to 11 and must now hold 99. The insert near the end of this test needs this
  // Table3 row again.
  EXPECT_EQ(db.Find("Table1", "otherfk2", int32_t{99}).size(), 2u);
  // Table2Table1 cascades deletes of Table2 rows into Table1.
  std::vector<RowId> t2 = db.Find("Table2", "id", int32_t{1});
  ASSERT_EQ(t2.size(), 1u);
  // Succeeds although Table1 rows refer to this row, because here the delete takes them along.
  s = DeleteRow(db.file(), db.table("Table2"), t2[0]);
  ASSERT_TRUE(s.ok()) << s.ToString();
  EXPECT_EQ(db.Find("Table1", "otherfk1", int32_t{1}).size(), 0u);
  // The cascade was started from Table2, so the Table1 object opened earlier does not yet know the
  // new count.
  ASSERT_TRUE(db.table("Table1").Reload().ok());
  EXPECT_EQ(db.table("Table1").RowCount(), 2u);
  // Table2Table1 does not cascade updates: a referenced key stays.
  t2 = db.Find("Table2", "id", int32_t{2});
  ASSERT_EQ(t2.size(), 1u);
  s = UpdateRow(db.file(), db.table("Table2"), t2[0], db.Values("Table2", {{"id", int32_t{77}}}));
  // The refusal keeps id 2 in Table2, which the last insert below depends on.
  EXPECT_EQ(s.number(), err::kRelatedRecordsExist) << s.ToString();
  // Table1 rows need their Table2 and Table3 rows.
  s = InsertRow(db.file(), db.table("Table1"),
                db.Values("Table1", {{"id", int32_t{50}}, {"otherfk1", int32_t{7}}}));
  // Table2 has no row 7. The insert must fail although `otherfk2` is not given at all.
  EXPECT_EQ(s.number(), err::kRelatedRecordRequired) << s.ToString();
  // Both references resolve: 2 survived the refused update above, and 99 is the key given to the
  // Table3 row at the start. The id 50 is free because the insert before this one was refused.
  s = InsertRow(
      db.file(), db.table("Table1"),
      db.Values("Table1",
                {{"id", int32_t{50}}, {"otherfk1", int32_t{2}}, {"otherfk2", int32_t{99}}}));
  EXPECT_TRUE(s.ok()) << s.ToString();
  ExpectConsistent(db.path(), {"Table1", "Table2", "Table3"});
}

// A relationship of a table with itself, recorded in MSysRelationships: the
// cascades walk it to the end and reach every row once.
TEST(TableWriterTest, CascadesAlongARelationshipOfATableWithItself) {
  Scratch db;
  // Capo refers to Id in the same table. The index on it is created here because the relationship
  // is recorded by hand and creates none itself.
  db.Create(
      {"create table Persone (Id long not null, Capo long, Nome text(20), "
       "constraint PK primary key (Id))",
       "create index Capo on Persone (Capo)"});
  // szObject and szColumn name the referring side, szReferencedObject and szReferencedColumn the
  // side referred to. One row describes a one-column relationship: `ccolumn` is 1 and `icolumn` is
  // position 0.
  Status s = InsertRow(
      db.file(), db.table("MSysRelationships"),
      db.Values("MSysRelationships", {{"szRelationship", std::string("PersonePersone")},
                                      {"grbit", int32_t{0x1100}},  // cascade updates and deletes
                                      {"ccolumn", int32_t{1}},
                                      {"icolumn", int32_t{0}},
                                      {"szObject", std::string("Persone")},
                                      {"szColumn", std::string("Capo")},
                                      {"szReferencedObject", std::string("Persone")},
                                      {"szReferencedColumn", std::string("Id")}}));
  ASSERT_TRUE(s.ok()) << s.ToString();
  Table& t = db.table("Persone");
  // `boss` is a Variant so that the top row can pass Null, which needs no related record.
  auto add = [&](int32_t id, Variant boss) {
    Status st = InsertRow(db.file(), t, db.Values("Persone", {{"Id", id}, {"Capo", boss}}));
    ASSERT_TRUE(st.ok()) << id << ": " << st.ToString();
  };
  add(1, Null());
  add(2, int32_t{1});
  add(3, int32_t{2});
  // When this row is checked, the record it refers to is itself, so the insert must accept a
  // reference that the same write fulfils.
  add(4, int32_t{4});  // its own boss
  add(5, int32_t{1});
  // 99 is no Id, neither an existing one nor the new row's own, so the check against the table
  // itself still refuses it.
  EXPECT_EQ(
      InsertRow(db.file(), t, db.Values("Persone", {{"Id", int32_t{6}}, {"Capo", int32_t{99}}}))
          .number(),
      err::kRelatedRecordRequired);
  // Rows 2 and 5 refer to 1 and must follow it to 10. Row 3 refers to 2, whose key does not
  // change, so the cascade ends there.
  s = UpdateRow(db.file(), t, db.Find("Persone", "Id", int32_t{1})[0],
                db.Values("Persone", {{"Id", int32_t{10}}}));
  ASSERT_TRUE(s.ok()) << s.ToString();
  EXPECT_EQ(db.Find("Persone", "Capo", int32_t{10}).size(), 2u);
  // Key and reference sit in the same row, so the cascade has to write the very row whose update
  // is still under way. Both columns must end up as 40, with neither write undoing the other.
  s = UpdateRow(db.file(), t, db.Find("Persone", "Id", int32_t{4})[0],
                db.Values("Persone", {{"Id", int32_t{40}}}));
  ASSERT_TRUE(s.ok()) << s.ToString();
  EXPECT_EQ(db.Get("Persone", db.Find("Persone", "Id", int32_t{40})[0], "Capo"),
            Variant(int32_t{40}));
  s = DeleteRow(db.file(), t, db.Find("Persone", "Id", int32_t{10})[0]);  // 2, 5 and then 3 go too
  ASSERT_TRUE(s.ok()) << s.ToString();
  // Five rows less the four deleted. `t` is not reloaded, since here the cascade works on the
  // table the delete was called for, and its count has to stay right.
  EXPECT_EQ(t.RowCount(), 1u);
  // The row refers to itself. Its own reference must neither block the delete nor send the cascade
  // round in a circle.
  s = DeleteRow(db.file(), t, db.Find("Persone", "Id", int32_t{40})[0]);
  ASSERT_TRUE(s.ok()) << s.ToString();
  EXPECT_EQ(t.RowCount(), 0u);
  // Persone is empty by now, so this also checks a table and indexes from which everything was
  // deleted.
  ExpectConsistent(db.path(), {"Persone", "MSysRelationships"});
}

// A cascade writes rows one depth deeper while the write above it goes on:
// a parent with two cascading relationships reaches the second one's rows
// by its own values, whatever the first one's cascade wrote.
TEST(TableWriterTest, CascadesOfTwoRelationshipsOfOneParentReachBothChildren) {
  Scratch db;
  // Both children name their column Padre and have an index on it, so the two relationships differ
  // in nothing but the child table.
  db.Create({"create table Padri (Id long not null, constraint PK primary key (Id))",
             "create table Figli (Id long not null, Padre long, constraint PK primary key (Id))",
             "create table Note (Id long not null, Padre long, constraint PK primary key (Id))",
             "create index Padre on Figli (Padre)", "create index Padre on Note (Padre)"});
  // Records the two relationships from Padri, with the child's name completing the relationship's
  // name.
  for (const char* child : {"Figli", "Note"}) {
    Status s = InsertRow(
        db.file(), db.table("MSysRelationships"),
        db.Values("MSysRelationships", {{"szRelationship", std::string("Padri") + child},
                                        {"grbit", int32_t{0x1100}},  // cascade updates and deletes
                                        {"ccolumn", int32_t{1}},
                                        {"icolumn", int32_t{0}},
                                        {"szObject", std::string(child)},
                                        {"szColumn", std::string("Padre")},
                                        {"szReferencedObject", std::string("Padri")},
                                        {"szReferencedColumn", std::string("Id")}}));
    ASSERT_TRUE(s.ok()) << s.ToString();
  }
  auto add = [&](const char* table, int32_t id, int32_t parent) {
    std::map<std::string, Variant> v = {{"Id", id}};
    // A parent of 0 means none. Padri has no Padre column, so the value must be left out for it.
    if (parent != 0) v["Padre"] = parent;
    Status s = InsertRow(db.file(), db.table(table), db.Values(table, v));
    ASSERT_TRUE(s.ok()) << table << " " << id << ": " << s.ToString();
  };
  add("Padri", 1, 0);
  add("Padri", 2, 0);
  // The children's own keys are no parent's, nor their old rows' values a parent's row.
  for (int32_t i = 0; i < 3; ++i) {
    // Each child table gets two rows under parent 1 and one under parent 2: 101, 102 and 103 in
    // Figli, 201, 202 and 203 in Note. The row under parent 2 must come through both cascades
    // untouched.
    add("Figli", 101 + i, i < 2 ? 1 : 2);
    add("Note", 201 + i, i < 2 ? 1 : 2);
  }
  // The first child's cascade writes rows before the second child is searched. If those writes
  // disturbed the values held for Padri, the second search would look for the wrong key and leave
  // its rows at 1.
  Status s = UpdateRow(db.file(), db.table("Padri"), db.Find("Padri", "Id", int32_t{1})[0],
                       db.Values("Padri", {{"Id", int32_t{10}}}));
  ASSERT_TRUE(s.ok()) << s.ToString();
  for (const char* child : {"Figli", "Note"}) {
    EXPECT_EQ(db.Find(child, "Padre", int32_t{10}).size(), 2u) << child;
    EXPECT_EQ(db.Find(child, "Padre", int32_t{1}).size(), 0u) << child;
  }
  // The delete has to reach both children in the same way, now by the key that the update gave.
  s = DeleteRow(db.file(), db.table("Padri"), db.Find("Padri", "Id", int32_t{10})[0]);
  ASSERT_TRUE(s.ok()) << s.ToString();
  for (const char* child : {"Figli", "Note"}) {
    // The rows were deleted through Padri, so these objects still hold the count from before.
    ASSERT_TRUE(db.table(child).Reload().ok());
    EXPECT_EQ(db.table(child).RowCount(), 1u) << child;
    EXPECT_EQ(db.Find(child, "Padre", int32_t{2}).size(), 1u) << child;
  }
  ExpectConsistent(db.path(), {"Padri", "Figli", "Note"});
}

// ---- Created databases ------------------------------------------------------------

TEST(TableWriterTest, EveryColumnTypeInACreatedTable) {
  Scratch db;
  db.Create(
      {"create table Voci (Id counter, Nome text(40) not null, Note memo, Peso double, "
       "Prezzo currency, Quanti short, Piccolo byte, Grande long, Vero bit, Quando datetime, "
       "Reale single, Dati binary(16), Foto longbinary, Codice guid, Sigla text(3) unique, "
       "Stato long default 7, constraint PK primary key (Id))",
       "create index NomeGrande on Voci (Nome desc, Grande)"});
  Table& t = db.table("Voci");
  Guid g;
  // Gives the bytes 0, 17, 34 and so on up to 255, all different, so a reader that swaps parts of
  // the value is caught.
  for (size_t i = 0; i < g.bytes.size(); ++i) g.bytes[i] = static_cast<uint8_t>(i * 17);
  std::vector<RowId> ids;
  for (int i = 0; i < 300; ++i) {
    // Just 40 names for 300 rows, so the index on Nome and Grande holds runs of equal names that
    // Grande alone puts in order, beneath a descending first column.
    std::map<std::string, Variant> v = {{"Nome", std::string("voce ") + std::to_string(i % 40)},
                                        {"Grande", int32_t{i * 1000}}};
    // Odd rows carry a memo, from 37 bytes at i = 1 to 11063 at i = 299.
    if (i % 2) v["Note"] = std::string(static_cast<size_t>(i * 37), 'n');
    // Every third row fills the other types; the rest leave them without a value, so both kinds of
    // row lie side by side. Dati runs from empty to its full 16 bytes, Foto from empty to 14850
    // bytes, and Piccolo wraps round, so i = 297 stores 41. Sigla has at most three digits and
    // never repeats, as its width and unique index demand.
    if (i % 3 == 0) {
      v["Peso"] = i / 4.0;
      v["Prezzo"] = Currency{i * 12345LL};
      v["Quanti"] = int16_t(-i);
      v["Piccolo"] = uint8_t(i);
      v["Vero"] = i % 2 == 0;
      v["Quando"] = DateTime{36000.0 + i + 0.25};
      v["Reale"] = 1.5f * i;
      v["Dati"] = Binary{std::string(static_cast<size_t>(i % 17), 'd')};
      v["Foto"] = Binary{std::string(static_cast<size_t>(i * 50), '\x7f')};
      v["Codice"] = g;
      v["Sigla"] = std::to_string(i);
    }
    RowId id;
    Status s = InsertRow(db.file(), t, db.Values("Voci", v), &id);
    ASSERT_TRUE(s.ok()) << i << ": " << s.ToString();
    ids.push_back(id);
  }
  // The counter starts at 1 and all 300 inserts succeeded, so the last row has number 300.
  EXPECT_EQ(db.Get("Voci", ids[299], "Id"), Variant(int32_t{300}));
  EXPECT_EQ(db.Get("Voci", ids[1], "Stato"), Variant(int32_t{7}));
  // "3" was stored by the row with i = 3. Nome is given, so the duplicate is the one reason to
  // refuse.
  EXPECT_EQ(InsertRow(db.file(), t,
                      db.Values("Voci", {{"Nome", std::string("x")}, {"Sigla", std::string("3")}}))
                .number(),
            err::kDuplicateKey);
  // "zz" is free in the unique index, so the refusal must come from the missing Nome.
  EXPECT_EQ(InsertRow(db.file(), t, db.Values("Voci", {{"Sigla", std::string("zz")}})).number(),
            err::kRequired);
  // Nulls in a unique index never collide.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(InsertRow(db.file(), t, db.Values("Voci", {{"Nome", std::string("senza")}})).ok());
  }
  // Removes 150 rows of mixed layout, with and without long values. The later check covers the
  // pages and index entries left after that.
  for (size_t i = 0; i < ids.size(); i += 2) ASSERT_TRUE(DeleteRow(db.file(), t, ids[i]).ok());
  ExpectConsistent(db.path(), {"Voci"});
}

// An update leaves the entries of indexes whose columns it does not change;
// a negative zero is stored and keyed as zero, so every reader's lookup of a
// zero finds it.
TEST(TableWriterTest, UpdatesReindexOnlyChangedKeyColumns) {
  Scratch db;
  db.Create(
      {"create table Misure (Id counter, Peso double, Quando datetime, Nota text(20), "
       "constraint PK primary key (Id))",
       "create index PerPeso on Misure (Peso, Quando)", "create index PerNota on Misure (Nota)"});
  Table& t = db.table("Misure");
  std::vector<RowId> ids;
  // Every third Peso and every fourth Quando is zero, so the two-column index starts with repeated
  // zero keys and with pairs where just one part is zero.
  for (int i = 0; i < 60; ++i) {
    RowId id;
    ASSERT_TRUE(InsertRow(db.file(), t,
                          db.Values("Misure", {{"Peso", i % 3 == 0 ? 0.0 : i / 8.0},
                                               {"Quando", DateTime{i % 4 == 0 ? 0.0 : 36000.5}},
                                               {"Nota", std::string("n") + std::to_string(i)}}),
                          &id)
                    .ok());
    ids.push_back(id);
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    // The map may stay empty, as for i = 1 or 11, so an update that sets no column has to succeed
    // too.
    std::map<std::string, Variant> v;
    if (i % 2 == 0) v["Nota"] = std::string("cambiata ") + std::to_string(i);
    // The old value is 0.0 in just these rows, so the write changes the sign and nothing else; the
    // row must stay findable under zero.
    if (i % 3 == 0) v["Peso"] = -0.0;
    if (i % 5 == 0) v["Quando"] = DateTime{-0.0};
    // Comes after the write of -0.0 and replaces it where both apply: row 21 gets 21.0, and row 0
    // gets a positive 0.0.
    if (i % 7 == 0) v["Peso"] = 1.0 * i;
    Status s = UpdateRow(db.file(), t, ids[i], db.Values("Misure", v));
    ASSERT_TRUE(s.ok()) << i << ": " << s.ToString();
  }
  ExpectConsistent(db.path(), {"Misure"});
}

// An insert stores its table's definition once, after its index entries:
// the file then holds the insert's row count and the keys it counted (a new
// key counts, one already there, in any letter case, does not).
TEST(TableWriterTest, EachInsertStoresItsRowCountAndTheKeysItCounted) {
  Scratch db;
  db.Create(
      {"create table Conti (Id long not null, Sigla text(10), constraint PK primary key (Id))",
       "create index PerSigla on Conti (Sigla)"});
  Table& t = db.table("Conti");
  // Two indexes are kept, so an insert can add at most two new keys; the expected numbers below
  // rest on this.
  ASSERT_EQ(t.def().real_indexes.size(), 2u);
  // Adds up the number of distinct keys recorded for each index, which lets one figure cover both
  // indexes.
  auto distinct = [](const Table& table) {
    uint32_t n = 0;
    for (const RealIndexDef& ri : table.def().real_indexes) n += ri.stat_distinct;
    return n;
  };
  // {1, "a"} brings a new Id and a new Sigla, so 2. {2, "a"} and {3, "A"} add just their Id, so 1
  // each, because "A" equals "a" as a key. {4, "b"} is new in both again. That makes 6 in total.
  struct Case {
    int32_t id;
    const char* sigla;
    uint32_t counted;  // new keys, over both indexes
  } cases[] = {{1, "a", 2}, {2, "a", 1}, {3, "A", 1}, {4, "b", 2}};
  uint32_t rows = t.RowCount(), keys = distinct(t);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Status s = InsertRow(db.file(), t,
                         db.Values("Conti", {{"Id", c.id}, {"Sigla", std::string(c.sigla)}}));
    ASSERT_TRUE(s.ok()) << s.ToString();
    rows += 1;
    keys += c.counted;
    // Opened again after each insert while the writing handle stays open, so the numbers must
    // already be in the file and not wait for a close.
    std::unique_ptr<JetFile> file = OpenJetFile(db.path(), true);
    ASSERT_NE(file, nullptr);
    std::unique_ptr<Table> stored;
    ASSERT_TRUE(file->OpenTable("Conti", &stored).ok());
    EXPECT_EQ(stored->RowCount(), rows);
    EXPECT_EQ(distinct(*stored), keys);
    // The table object that did the insert must hold the same figures as the stored definition, as
    // the next insert counts on from them.
    EXPECT_EQ(distinct(t), keys);
  }
}

// ---- A stop between two page writes loses at most that change -------------

// Rows `ids` of `table` in `bytes`; the first failure to open or read.
Status RowsOf(const std::string& bytes, const std::string& table, const std::vector<RowId>& ids,
              std::map<RowId, std::vector<Variant>>* out) {
  std::unique_ptr<PageFile> pf;
  std::unique_ptr<JetFile> file;
  std::unique_ptr<Table> t;
  // Builds a new file object from the bytes alone, so nothing the interrupted writer held in
  // memory can help. This is what a program would find after the stop.
  JET_RETURN_IF_ERROR(PageFileFromBytes("stopped.mdb", bytes, &pf));
  JET_RETURN_IF_ERROR(JetFile::Open(std::move(pf), &file));
  JET_RETURN_IF_ERROR(file->OpenTable(table, &t));
  for (RowId id : ids) JET_RETURN_IF_ERROR(t->ReadRow(id, &(*out)[id]));
  return Status::OK();
}

TEST(TableWriterTest, AStopBetweenPageWritesLosesAtMostThatChange) {
  // Takes the fixture itself, not a copy, because it is just read; the writes go to copies in
  // memory.
  std::string path = FixturePath("nwind.mdb");
  if (path.empty()) GTEST_SKIP() << "fixture nwind.mdb not found in " JET3_FIXTURES_DIR;
  const std::string original = ReadFileBytes(path);
  std::vector<RowId> ids;
  {
    std::unique_ptr<JetFile> file = OpenJetFile(path, true);
    std::unique_ptr<Table> t;
    ASSERT_TRUE(file->OpenTable("Employees", &t).ok());
    std::unique_ptr<Table::Cursor> cursor = t->NewCursor();
    // Notes the ids of the rows that exist before any change. The inserted row is therefore not
    // among them and is never compared.
    for (bool has = true; cursor->Next(&has).ok() && has;) ids.push_back(cursor->row_id());
  }
  std::map<RowId, std::vector<Variant>> before;
  ASSERT_TRUE(RowsOf(original, "Employees", ids, &before).ok());
  // An insert with a long memo (new LVAL and data pages, index entries, maps)
  // and a delete, each stopped after every possible number of page writes.
  enum { kInsert, kDelete };
  for (int op : {kInsert, kDelete}) {
    // Has no upper limit: the loop leaves at the first `stop` large enough for the whole change to
    // succeed. Each lower value ends the change one page write later than the one before.
    for (int stop = 0;; ++stop) {
      SCOPED_TRACE(std::string(op == kInsert ? "insert" : "delete") + ", stopped after " +
                   std::to_string(stop) + " page writes");
      // Each round starts from the original bytes, so damage from one stop cannot carry over into
      // the next.
      auto memory = std::make_unique<MemoryPageFile>("nwind-copy.mdb", original);
      // Ownership passes to the JetFile below, so this pointer is valid just as long as `file`
      // lives, which is to the end of the round.
      MemoryPageFile* raw = memory.get();
      std::unique_ptr<JetFile> file;
      ASSERT_TRUE(JetFile::Open(std::move(memory), &file).ok());
      std::unique_ptr<Table> t;
      ASSERT_TRUE(file->OpenTable("Employees", &t).ok());
      // Set after the open and the table lookup, so that the count begins with the change under
      // test.
      raw->FailWritesAfter(stop);
      RowId changed;
      Status s;
      if (op == kInsert) {
        RowValues v(t->def().columns.size());
        v[t->def().FindColumn("LastName")] = std::string("Bianchi");
        v[t->def().FindColumn("FirstName")] = std::string("Anna");
        v[t->def().FindColumn("Notes")] = std::string(9000, 'n');
        s = InsertRow(*file, *t, v, &changed);
      } else {
        // An employee no order names: the one the insert above would add.
        RowValues v(t->def().columns.size());
        v[t->def().FindColumn("LastName")] = std::string("Neri");
        v[t->def().FindColumn("FirstName")] = std::string("Ugo");
        v[t->def().FindColumn("Notes")] = std::string(5000, 'u');
        // Lifts the limit so that the insert preparing the delete always completes. The limit is
        // then set anew, so `stop` counts the delete's page writes alone.
        raw->FailWritesAfter(-1);
        ASSERT_TRUE(InsertRow(*file, *t, v, &changed).ok());
        raw->FailWritesAfter(stop);
        s = DeleteRow(*file, *t, changed);
      }
      // Every other row reads back as it was; the changed one may not.
      std::map<RowId, std::vector<Variant>> after;
      // Takes the bytes as they stand at the stop, without closing the file or giving the writer a
      // chance to finish.
      Status read = RowsOf(raw->bytes(), "Employees", ids, &after);
      ASSERT_TRUE(read.ok()) << "a row the change did not touch is lost: " << read.ToString();
      EXPECT_TRUE(after == before);
      if (s.ok()) break;  // the change completed: every stop point has been tried
      // A change cut short must report the failed write, not some other error met on the way.
      EXPECT_EQ(s.number(), err::kDiskIo) << s.ToString();
    }
  }
}

// ---- Through the DAO layer -------------------------------------------------------------

TEST(TableWriterTest, ARowSavedThroughOneRecordsetIsFoundByALaterQuery) {
  Scratch db;
  NEED_FIXTURE(db, "nwind.mdb");
  std::string path = db.path();
  std::unique_ptr<Database> dao;
  // Opens the scratch copy a second time by its path. From here on the test works through this
  // Database alone.
  ASSERT_TRUE(Database::Open(path, &dao).ok());
  std::unique_ptr<Recordset> rs;
  ASSERT_TRUE(dao->OpenRecordset("Select * from Shippers where CompanyName = ?",
                                 {std::string("Posta Celere")}, &rs)
                  .ok());
  // Makes sure that the name is not there yet, so a later hit must be the new row.
  EXPECT_EQ(rs->RecordCount(), 0);
  // AddNew starts a new record, the field is set on it, and Update stores it. ShipperID is not
  // given, so the table's AutoNumber supplies it.
  ASSERT_TRUE(rs->AddNew().ok());
  Field* f = nullptr;
  ASSERT_TRUE(rs->Fields("CompanyName", &f).ok());
  ASSERT_TRUE(f->SetValue(std::string("Posta Celere")).ok());
  Status s = rs->Update();
  ASSERT_TRUE(s.ok()) << s.ToString();
  // One query goes by name and one by primary key, each in a new Recordset opened after the save.
  for (const char* q : {"Select * from Shippers where CompanyName = ?",
                        "Select * from Shippers where ShipperID = ?"}) {
    SCOPED_TRACE(q);
    std::unique_ptr<Recordset> again;
    // The new row gets number 4, as in the AutoNumber test above. The name is searched in lower
    // case although it was saved with capitals, so the match must ignore letter case.
    Variant key = std::string(q).find("ShipperID") != std::string::npos
                      ? Variant(int32_t{4})
                      : Variant(std::string("posta celere"));
    ASSERT_TRUE(dao->OpenRecordset(q, {key}, &again).ok());
    EXPECT_EQ(again->RecordCount(), 1);
  }
  long affected = 0;
  // The star in the pattern matches any ending. One row affected shows that the new shipper, and
  // no other, begins with "Posta".
  ASSERT_TRUE(
      dao->Execute("Delete * from Shippers where CompanyName like 'Posta*'", {}, &affected).ok());
  EXPECT_EQ(affected, 1);
  // Closed before the file is examined from outside by its path.
  dao->Close();
  ExpectConsistent(path, {"Shippers"});
}

// ---- Column properties ---------------------------------------------------------------

struct PropertyCase {
  const char* table;
  const char* column;
  // The text exactly as stored, before evaluation, so "=No" keeps its equals sign.
  const char* default_value;  // nullptr: none
  bool required;
  bool allow_zero_length;
};

TEST(ColumnPropertiesTest, ReadsWhatAccessStoredInNorthwind) {
  std::string path = FixturePath("nwind.mdb");
  if (path.empty()) GTEST_SKIP() << "fixture nwind.mdb not found in " JET3_FIXTURES_DIR;
  std::unique_ptr<JetFile> file = OpenJetFile(path, true);
  // OrderID is part of the key and still not marked as required: the property is reported as
  // stored and not worked out from the index. Shippers has columns that refuse zero-length text,
  // Order Details has none in this list.
  const PropertyCase cases[] = {
      {"Order Details", "OrderID", nullptr, false, true},
      {"Order Details", "ProductID", nullptr, true, true},
      {"Order Details", "UnitPrice", "0", true, true},
      {"Order Details", "Quantity", "1", true, true},
      {"Shippers", "CompanyName", nullptr, true, false},
      {"Shippers", "Phone", nullptr, false, false},
      {"Products", "Discontinued", "=No", false, true},
  };
  for (const PropertyCase& c : cases) {
    SCOPED_TRACE(std::string(c.table) + "." + c.column);
    std::unique_ptr<Table> table;
    ASSERT_TRUE(file->OpenTable(c.table, &table).ok());
    std::vector<ColumnProperties> props;
    Status s = ReadColumnProperties(*file, *table, &props);
    ASSERT_TRUE(s.ok()) << s.ToString();
    int col = table->def().FindColumn(c.column);
    ASSERT_GE(col, 0);
    // The properties are in the same order as the table's columns, so the column's position serves
    // for both.
    const ColumnProperties& p = props[col];
    EXPECT_EQ(p.default_value.has_value(), c.default_value != nullptr);
    // A missing or unexpected default is already reported by the line above; the text is compared
    // just where both sides have one.
    if (c.default_value != nullptr && p.default_value) {
      EXPECT_EQ(*p.default_value, c.default_value);
    }
    EXPECT_EQ(p.required, c.required);
    EXPECT_EQ(p.allow_zero_length, c.allow_zero_length);
  }
}

TEST(ColumnPropertiesTest, EvaluatesLiteralDefaultsAndKnownFunctions) {
  // Sets the type and a name and leaves the rest of the definition at its initial state, so the
  // results depend on the type alone.
  auto col = [](ColumnType t) {
    ColumnDef c;
    c.type = t;
    c.name = "C";
    return c;
  };
  struct Case {
    ColumnType type;
    const char* expr;
    Variant want;
  };
  // The column's type decides the result: "0" is a number for a Long column but the text "0" for a
  // Text column. A leading equals sign is optional. A doubled quote inside quotes stands for one,
  // True becomes -1 in a Long, and 1.25 is 12500 ten-thousandths. Dates are read month first:
  // 1/2/2003 is 2 January, day 37623, where 1 February would be 37653.
  const Case cases[] = {
      {ColumnType::kLong, "0", int32_t{0}},
      {ColumnType::kLong, "-12", int32_t{-12}},
      {ColumnType::kInteger, "=7", int16_t{7}},
      {ColumnType::kByte, "255", uint8_t{255}},
      {ColumnType::kDouble, "2.5", 2.5},
      {ColumnType::kCurrency, "1.25", Currency{12500}},
      {ColumnType::kText, "\"abc\"", std::string("abc")},
      {ColumnType::kText, "'l''olio'", std::string("l'olio")},
      {ColumnType::kText, "0", std::string("0")},
      {ColumnType::kMemo, "\"caffè\"", std::string("caffè")},
      {ColumnType::kBoolean, "Yes", true},
      {ColumnType::kBoolean, "=No", false},
      {ColumnType::kLong, "True", int32_t{-1}},
      {ColumnType::kDateTime, "#1/2/2003#", DateTime{37623}},
      {ColumnType::kLong, "Null", Null()},
      // Expressions that are not evaluated leave the column Null.
      {ColumnType::kLong, "1+1", Null()},
      {ColumnType::kText, "=UCase(\"x\")", Null()},
      {ColumnType::kText, "\"unclosed", Null()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    Variant v;
    Status s = EvaluateDefault(col(c.type), c.expr, CodePage(), &v);
    // Also holds for the expressions that are not evaluated: they give Null and no error, so such
    // a default does not block an insert.
    ASSERT_TRUE(s.ok()) << s.ToString();
    EXPECT_EQ(v, c.want);
  }
  Variant v;
  // A literal that is understood but does not fit the column is an error, unlike an expression
  // that is not evaluated.
  EXPECT_EQ(EvaluateDefault(col(ColumnType::kLong), "\"abc\"", CodePage(), &v).number(),
            err::kTypeMismatch);
  ASSERT_TRUE(EvaluateDefault(col(ColumnType::kGuid), "GenGUID()", CodePage(), &v).ok());
  // The value differs on each call, so just its type can be checked.
  EXPECT_TRUE(std::holds_alternative<Guid>(v));
  ASSERT_TRUE(EvaluateDefault(col(ColumnType::kDateTime), "Date()", CodePage(), &v).ok());
  ASSERT_TRUE(std::holds_alternative<DateTime>(v));
  EXPECT_GT(std::get<DateTime>(v).days, 45000);  // after 2023
}

// A default kept from when the properties were read stands only for a value
// that cannot change and only for the column type it was converted for.
TEST(ColumnPropertiesTest, KeptDefaultsAreConstantsOfTheirColumnsType) {
  ColumnDef col;
  col.name = "C";
  bool constant = false;
  Variant v;
  struct Kind {
    ColumnType type;
    const char* expr;
    bool constant;
  };
  // "1+1" counts as constant although it is not evaluated, because the Null it yields never
  // changes. The date, time and GUID functions do not: a value kept from when the properties were
  // read would be repeated in later rows.
  const Kind kinds[] = {
      {ColumnType::kLong, "12", true},          {ColumnType::kText, "\"x\"", true},
      {ColumnType::kLong, "1+1", true},         {ColumnType::kLong, "Null", true},
      {ColumnType::kDateTime, "Now()", false},  {ColumnType::kDateTime, "=Date()", false},
      {ColumnType::kDateTime, "Time()", false}, {ColumnType::kGuid, "GenGUID()", false}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.expr);
    col.type = k.type;
    // The last argument is optional; the test above leaves it out.
    ASSERT_TRUE(EvaluateDefault(col, k.expr, CodePage(), &v, &constant).ok());
    EXPECT_EQ(constant, k.constant);
  }
  ColumnProperties props;
  props.default_value = "12";
  // Unlike what the text evaluates to, so that the test tells which is used.
  props.constant_default = Variant(std::string("kept"));
  props.constant_type = ColumnType::kText;
  col.type = ColumnType::kText;
  // Column type and kept type agree, so the kept value is taken and the text "12" is not looked
  // at.
  ASSERT_TRUE(DefaultOf(col, props, CodePage(), &v).ok());
  EXPECT_EQ(v, Variant(std::string("kept")));
  col.type = ColumnType::kLong;  // the column changed type: evaluated again
  ASSERT_TRUE(DefaultOf(col, props, CodePage(), &v).ok());
  EXPECT_EQ(v, Variant(int32_t{12}));
  // With neither a text nor a kept value the result is Null and the status still OK, so a column
  // without a default needs no special case in the caller.
  props.default_value.reset();
  props.constant_default.reset();
  ASSERT_TRUE(DefaultOf(col, props, CodePage(), &v).ok());
  EXPECT_TRUE(IsNull(v));
}

}  // namespace
}  // namespace jet
