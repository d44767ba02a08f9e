/*
 * Schema statements run against a database held wholly in memory, and the outcome is judged from
 * several sides: the table definition read back, the stored properties, the index entries, the raw
 * bytes and the saved image. A test starts with NewFile, sends its SQL through MustRun or RunSql,
 * which parse the text and hand it to CreateTable or CreateIndex, then looks at the table through
 * Open. Save writes the image to a scratch directory, where CheckerProblems reads it before any
 * outside reader is consulted. Those readers are optional, so checks that need them come after an
 * early return. No state passes from one test to another.
 */
#include "db/schema/schema_change.h"

#include <gtest/gtest.h>

#include "db/index/btree.h"
#include "db/schema/column_properties.h"
#include "db/schema/new_database.h"
#include "db/schema/property_blob.h"
#include "db/sql/parser.h"
#include "db/schema/table_writer.h"
#include "tests/db/support/write_oracles.h"
#include "tests/support/deferred_judge.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/peers.h"

namespace jet {
namespace {

namespace fx = agg::testing;

// A new database in memory, open.
std::unique_ptr<JetFile> NewFile() {
  // The checks here are EXPECT because gtest's fatal assertions compile only in functions that
  // return void. After a failed step the function carries on, so the first reported failure is the
  // one to read.
  std::string bytes;
  Status s = NewDatabaseImage(NewDatabaseOptions{45000.5}, &bytes);
  EXPECT_TRUE(s.ok()) << s.ToString();
  std::unique_ptr<PageFile> pf;
  EXPECT_TRUE(PageFileFromBytes("schema.mdb", bytes, &pf).ok());
  std::unique_ptr<JetFile> file;
  EXPECT_TRUE(JetFile::Open(std::move(pf), &file).ok());
  return file;
}

// The static_cast is unchecked, so the file must sit on a MemoryPageFile, as those from NewFile
// do. The result is a reference to the current image: a caller that wants to compare before and
// after must copy it into a string first.
const std::string& Bytes(JetFile& file) {
  return static_cast<MemoryPageFile*>(file.pager()->file())->bytes();
}

// Runs a Create Table or Create Index statement.
Status RunSql(JetFile& file, const std::string& text) {
  // A parse error comes back before the database is touched. Otherwise the kind of statement held
  // in the body picks the function that runs it, and any other kind is answered with
  // kInvalidArgument.
  sql::Statement st;
  Status s = sql::Parse(text, &st);
  if (!s.ok()) return s;
  if (auto* t = std::get_if<sql::CreateTableStatement>(&st.body)) return CreateTable(file, *t);
  if (auto* i = std::get_if<sql::CreateIndexStatement>(&st.body)) return CreateIndex(file, *i);
  return Status::Error(err::kInvalidArgument, "not a schema statement: " + text);
}

// A failed ASSERT leaves this helper alone, not the test that called it, so the test goes on after
// a statement that failed. The message carries the SQL to tell which one it was.
void MustRun(JetFile& file, const std::string& text) {
  Status s = RunSql(file, text);
  ASSERT_TRUE(s.ok()) << text << ": " << s.ToString();
}

// Saves the database to a scratch file for the outside readers.
std::string Save(JetFile& file, const fx::TempDir& dir, const std::string& name = "t.mdb") {
  // What is written is the image at the moment of the call; later changes to the database do not
  // reach the saved file. The TempDir has to outlive every use of the returned path.
  std::string path = dir.File(name);
  EXPECT_TRUE(fx::WriteFileBytes(path, Bytes(file)));
  return path;
}

// A failure to open is recorded without stopping the test, so callers that go on to use the table
// assert on the pointer first. Open it after the statements whose effect is to be seen.
std::unique_ptr<Table> Open(JetFile& file, const std::string& name) {
  std::unique_ptr<Table> t;
  Status s = file.OpenTable(name, &t);
  EXPECT_TRUE(s.ok()) << s.ToString();
  return t;
}

// Values go by column position. A nullopt stands for a column that was not written, and the list
// may stop before the last column; in both cases a column default applies if there is one.
void Insert(JetFile& file, const std::string& table, const RowValues& values) {
  auto t = Open(file, table);
  ASSERT_TRUE(t);
  Status s = InsertRow(file, *t, values);
  ASSERT_TRUE(s.ok()) << s.ToString();
}

// One row of the expected layout. The offset is compared just for fixed columns, while var_index
// is compared for all: on a fixed column it holds the number of variable columns declared before
// it.
struct ExpectedColumn {
  const char* name;
  ColumnType type;
  uint8_t flags;
  uint16_t length;
  uint16_t fixed_offset;  // fixed columns
  uint16_t var_index;
  const char* schema_type;  // as mdb-schema prints it
};

TEST(SchemaChangeTest, ColumnsOfEveryTypeAreLaidOutAsJetDoes) {
  auto file = NewFile();
  MustRun(*file,
          "create table AllTypes (T text(40) not null, M memo, B byte, S short, L long, "
          "C counter, Y currency, F single, D double, W datetime, X bit, O longbinary, "
          "N binary(20), G guid)");
  // Fixed offsets add up the lengths of the fixed columns so far: B at 0, S at 1, L at 3, C at 7.
  // The bit column X takes no room there, so G follows W at 31 + 8 = 39. In the flags, 0x01 marks
  // the fixed columns and the counter adds 0x04. The "not null" on T leaves its flags at 0x02, the
  // same as M, since that rule is kept among the column properties.
  const ExpectedColumn expected[] = {
      {"T", ColumnType::kText, 0x02, 40, 0, 0, "Text (40)"},
      {"M", ColumnType::kMemo, 0x02, 0, 0, 1, "Memo/Hyperlink (255)"},
      {"B", ColumnType::kByte, 0x03, 1, 0, 2, "Byte"},
      {"S", ColumnType::kInteger, 0x03, 2, 1, 2, "Integer"},
      {"L", ColumnType::kLong, 0x03, 4, 3, 2, "Long Integer"},
      {"C", ColumnType::kLong, 0x07, 4, 7, 2, "Long Integer"},
      {"Y", ColumnType::kCurrency, 0x03, 8, 11, 2, "Currency"},
      {"F", ColumnType::kSingle, 0x03, 4, 19, 2, "Single"},
      {"D", ColumnType::kDouble, 0x03, 8, 23, 2, "Double"},
      {"W", ColumnType::kDateTime, 0x03, 8, 31, 2, "DateTime"},
      {"X", ColumnType::kBoolean, 0x03, 1, 0, 2, "Boolean"},
      {"O", ColumnType::kOle, 0x02, 0, 0, 2, "OLE (255)"},
      {"N", ColumnType::kBinary, 0x02, 20, 0, 3, "Binary"},
      {"G", ColumnType::kGuid, 0x03, 16, 39, 4, "Replication ID"},
  };
  auto t = Open(*file, "AllTypes");
  ASSERT_TRUE(t);
  const TableDef& def = t->def();
  ASSERT_EQ(def.columns.size(), std::size(expected));
  // The four variable columns are T, M, O and N.
  EXPECT_EQ(def.var_columns, 4);
  EXPECT_EQ(def.table_type, 'N');
  for (size_t i = 0; i < def.columns.size(); ++i) {
    const ColumnDef& c = def.columns[i];
    const ExpectedColumn& e = expected[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(c.name, e.name);
    EXPECT_EQ(c.type, e.type);
    EXPECT_EQ(c.number, i);
    EXPECT_EQ(c.unknown5, i);
    EXPECT_EQ(c.flags, e.flags);
    EXPECT_EQ(c.length, e.length);
    EXPECT_EQ(c.var_index, e.var_index);
    if (c.is_fixed()) {
      EXPECT_EQ(c.fixed_offset, e.fixed_offset);
    }
    EXPECT_EQ(c.collation, 1033);
    EXPECT_EQ(c.code_page, 1252);
  }
  // The two long-value columns, M at position 1 and O at position 11, have a map apiece; the short
  // variable columns T and N have none.
  ASSERT_EQ(def.long_value_maps.size(), 2u);
  EXPECT_EQ(def.long_value_maps[0].column_number, 1);
  EXPECT_EQ(def.long_value_maps[1].column_number, 11);

  fx::TempDir dir;
  std::string path = Save(*file, dir);
  EXPECT_EQ(agg::testing::CheckerProblems(path), "");
  if (!fx::UsePeer(fx::Peer::kMdbTools)) return;
  std::string schema =
      fx::RunPeer({"mdb-schema", "-T", "AllTypes", path}, /*stderr_to_stdout=*/true).out;
  for (const ExpectedColumn& e : expected) {
    // The search matches the start of a column's line, so whatever follows the type is accepted
    // here. The NOT NULL after T needs the separate check below.
    std::string line = std::string("[") + e.name + "]\t\t\t" + e.schema_type;
    EXPECT_NE(schema.find(line), std::string::npos) << line << " in\n" << schema;
  }
  EXPECT_NE(schema.find("[T]\t\t\tText (40) NOT NULL"), std::string::npos) << schema;
}

TEST(SchemaChangeTest, RowsWrittenToACreatedTableReadBackEverywhere) {
  auto file = NewFile();
  MustRun(*file,
          "create table Stampe (Id counter, Procedura text(50), Nome text(50) not null, "
          "Descrizione memo, Peso double, Data datetime, Attiva bit, "
          "constraint PK primary key (Id))");
  // Memo lengths run from 1 to 39 * 7 + 1 = 274 characters, so none is empty. The leading nullopt
  // leaves Id to the counter.
  for (int i = 0; i < 40; ++i) {
    Insert(*file, "Stampe",
           {std::nullopt, Variant(std::string("P") + std::to_string(i % 3)),
            Variant("3stgiacacq" + std::to_string(i)), Variant(std::string(i * 7 + 1, 'x')),
            Variant(i * 0.5), Variant(DateTime{45000.25 + i}), Variant(i % 2 == 0)});
  }
  fx::TempDir dir;
  std::string path = Save(*file, dir);
  EXPECT_EQ(agg::testing::CheckerProblems(path), "");
  if (!fx::UseOracles()) return;
  std::vector<agg::testing::ColumnInfo> cols;
  auto t = Open(*file, "Stampe");
  for (const ColumnDef& c : t->def().columns) cols.push_back({c.name, c.type});
  std::vector<std::vector<Variant>> ours;
  auto cursor = t->NewCursor();
  // Next reports the end through its flag and not through its status, so the flag must be tested
  // before Values is called.
  for (bool has = true;;) {
    ASSERT_TRUE(cursor->Next(&has).ok());
    if (!has) break;
    ours.emplace_back();
    ASSERT_TRUE(cursor->Values(&ours.back()).ok());
  }
  ASSERT_EQ(ours.size(), 40u);
  if (agg::testing::JudgesDeferred()) {  // the peers read its rows afterwards
    EXPECT_EQ(agg::testing::MdbJsonDifference(path, "Stampe", cols, ours), "");
    EXPECT_EQ(agg::testing::MdbReaderDifference(path, "Stampe", cols, ours), "");
    return;
  }
  // The rows read here and those from the outside readers are compared in one normal form, because
  // the readers print values in their own ways.
  auto normal = agg::testing::NormalValueRows(cols, ours);
  EXPECT_EQ(agg::testing::MdbJsonNormal(path, "Stampe", cols), normal);
  EXPECT_EQ(agg::testing::MdbReaderNormal(path, "Stampe", cols), normal);
}

TEST(SchemaChangeTest, IndexesAndPrimaryKeyAreJets) {
  auto file = NewFile();
  MustRun(*file,
          "create table P (A long not null, B text(10), C text(10) unique, D double, "
          "constraint Chiave primary key (A, B))");
  MustRun(*file, "create unique index IB on P (B desc)");
  MustRun(*file, "create index aD on P (D, A desc) with ignore null");
  auto t = Open(*file, "P");
  ASSERT_TRUE(t);
  const TableDef& def = t->def();
  // Real indexes are expected in the order made: the unique C from its column clause, then the
  // constraint Chiave, then IB and aD. Each pair is a column number and whether it ascends, in the
  // order the index names them, so aD is column 3 ascending, then 0 descending. Flags are 0x01 for
  // unique, 0x02 for "ignore null" and 0x09 for the primary key, which includes the unique bit.
  struct Real {
    std::vector<std::pair<uint16_t, bool>> columns;
    uint8_t flags;
  } reals[] = {{{{2, true}}, 0x01},
               {{{0, true}, {1, true}}, 0x09},
               {{{1, false}}, 0x01},
               {{{3, true}, {0, false}}, 0x02}};
  ASSERT_EQ(def.real_indexes.size(), std::size(reals));
  for (size_t i = 0; i < def.real_indexes.size(); ++i) {
    const RealIndexDef& r = def.real_indexes[i];
    SCOPED_TRACE("real index " + std::to_string(i));
    EXPECT_EQ(r.flags, reals[i].flags);
    ASSERT_EQ(r.columns.size(), reals[i].columns.size());
    for (size_t k = 0; k < r.columns.size(); ++k) {
      EXPECT_EQ(r.columns[k].column_number, reals[i].columns[k].first);
      EXPECT_EQ(r.columns[k].ascending, reals[i].columns[k].second);
    }
  }
  // Logical definitions sorted by name, numbered in the order made.
  struct Logical {
    // The sort ignores letter case: by byte value "C" would come before "aD". The number and real
    // index still follow creation order, so aD is listed first but numbered 3. Kind 1 marks the
    // primary key.
    const char* name;
    uint32_t number, real;
    uint8_t kind;
  } logicals[] = {{"aD", 3, 3, 0}, {"C", 0, 0, 0}, {"Chiave", 1, 1, 1}, {"IB", 2, 2, 0}};
  ASSERT_EQ(def.logical_indexes.size(), std::size(logicals));
  for (size_t i = 0; i < def.logical_indexes.size(); ++i) {
    const LogicalIndexDef& l = def.logical_indexes[i];
    EXPECT_EQ(l.name, logicals[i].name);
    EXPECT_EQ(l.number, logicals[i].number);
    EXPECT_EQ(l.real_index, logicals[i].real);
    EXPECT_EQ(l.kind, logicals[i].kind);
    EXPECT_EQ(l.related_index, -1);
  }
  Insert(*file, "P",
         {Variant(int32_t{1}), Variant(std::string("b")), Variant(std::string("c")), Variant(2.5)});
  // C and D are left Null, so the checker meets a Null both in a unique index and in one that
  // ignores Nulls.
  Insert(*file, "P", {Variant(int32_t{2}), Variant(std::string("a")), std::nullopt, std::nullopt});
  fx::TempDir dir;
  std::string path = Save(*file, dir);
  EXPECT_EQ(agg::testing::CheckerProblems(path), "");
  if (!fx::UsePeer(fx::Peer::kMdbTools)) return;
  std::string schema = fx::RunPeer({"mdb-schema", "--indexes", "-T", "P", path, "postgres"},
                                   /*stderr_to_stdout=*/true)
                           .out;
  // The tool prints names in lower case, so the expected text does too. Column order and DESC must
  // survive, which shows that an outside reader sees the same keys.
  for (const char* line : {"ADD CONSTRAINT \"p_pkey\" PRIMARY KEY (\"a\", \"b\")",
                           "CREATE UNIQUE INDEX \"p_c_idx\" ON \"p\" (\"c\")",
                           "CREATE UNIQUE INDEX \"p_ib_idx\" ON \"p\" (\"b\" DESC)",
                           "CREATE INDEX \"p_ad_idx\" ON \"p\" (\"d\", \"a\" DESC)"}) {
    EXPECT_NE(schema.find(line), std::string::npos) << line << " in\n" << schema;
  }
}

TEST(SchemaChangeTest, ColumnPropertiesAreStoredAsAccessStoresThem) {
  auto file = NewFile();
  MustRun(*file,
          "create table D (A text(20) default 'x', B long not null default 5, C counter, "
          "E memo, F bit default Yes)");
  auto t = Open(*file, "D");
  ASSERT_TRUE(t);
  std::vector<ColumnProperties> props;
  ASSERT_TRUE(ReadColumnProperties(*file, *t, &props).ok());
  ASSERT_EQ(props.size(), 5u);
  // The default is kept as the expression text, quotes included. It is turned into a value when a
  // row is inserted, as the row further down shows.
  EXPECT_EQ(props[0].default_value, std::optional<std::string>("'x'"));
  EXPECT_FALSE(props[0].required);
  EXPECT_TRUE(props[0].allow_zero_length);
  EXPECT_EQ(props[1].default_value, std::optional<std::string>("5"));
  EXPECT_TRUE(props[1].required);
  EXPECT_FALSE(props[2].default_value.has_value());
  EXPECT_EQ(props[4].default_value, std::optional<std::string>("Yes"));

  // The blob itself: Required as Boolean, DefaultValue as Memo, flag 0x01.
  std::vector<Variant> row;
  // To reach the raw blob, the catalog gives the row of D in MSysObjects, and column 14 of that
  // row holds the bytes. This bypasses ReadColumnProperties, so types and flags can be checked
  // too.
  const Catalog* catalog = nullptr;
  ASSERT_TRUE(file->GetCatalog(&catalog).ok());
  const CatalogObject* obj = nullptr;
  ASSERT_TRUE(catalog->FindTable("D", &obj).ok());
  auto objects = Open(*file, "MSysObjects");
  ASSERT_TRUE(objects->ReadRow(obj->row, &row).ok());
  PropertyBlob blob;
  ASSERT_TRUE(PropertyBlob::Parse(std::get<Binary>(row[14]).bytes, "D", &blob).ok());
  const Property* req = blob.Find(PropertyTarget::kColumn, "B", "Required");
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(req->type, ColumnType::kBoolean);
  EXPECT_EQ(req->flags, kPropertyFlagDdl);
  EXPECT_TRUE(req->AsBool());
  const Property* dflt = blob.Find(PropertyTarget::kColumn, "A", "DefaultValue");
  ASSERT_NE(dflt, nullptr);
  EXPECT_EQ(dflt->type, ColumnType::kMemo);
  // Absence is checked as well: the counter C has no Required property, and AllowZeroLength is
  // there for the memo E but not for the long B.
  EXPECT_EQ(blob.Find(PropertyTarget::kColumn, "C", "Required"), nullptr);
  EXPECT_NE(blob.Find(PropertyTarget::kColumn, "E", "AllowZeroLength"), nullptr);
  EXPECT_EQ(blob.Find(PropertyTarget::kColumn, "B", "AllowZeroLength"), nullptr);

  // A row added with nothing written takes the defaults.
  Insert(*file, "D", {std::nullopt, Variant(int32_t{7})});
  std::vector<Variant> values;
  auto d = Open(*file, "D");
  auto cursor = d->NewCursor();
  bool has = false;
  ASSERT_TRUE(cursor->Next(&has).ok() && has);
  ASSERT_TRUE(cursor->Values(&values).ok());
  // A was passed as nullopt and F lies beyond the end of the value list, yet both take their
  // defaults: the expression 'x' becomes x without quotes, and Yes becomes true.
  EXPECT_EQ(values[0], Variant(std::string("x")));
  EXPECT_EQ(values[4], Variant(true));

  fx::TempDir dir;
  std::string path = Save(*file, dir);
  EXPECT_EQ(agg::testing::CheckerProblems(path), "");
  if (!fx::UsePeer(fx::Peer::kMdbTools)) return;
  std::string schema =
      fx::RunPeer({"mdb-schema", "--default-values", "--not-null", "-T", "D", path, "postgres"},
                  /*stderr_to_stdout=*/true)
          .out;
  EXPECT_NE(schema.find("\"b\"\t\t\tINTEGER NOT NULL DEFAULT 5"), std::string::npos) << schema;
}

TEST(SchemaChangeTest, RefusedStatementsChangeNothing) {
  // An error of 0 means the statement must succeed. The order matters: that one case creates U, so
  // the refusals naming U come before it, or they would be answered with kTableExists. Names
  // differing just in letter case count as equal, for tables (t and T) and for columns (a and A).
  struct Case {
    const char* sql;
    int error;
  } cases[] = {
      {"create table T (A long)", err::kTableExists},
      {"create table t (Z long)", err::kTableExists},
      {"create table MSysObjects (Z long)", err::kTableExists},
      {"create table U (A long, a text)", err::kInvalidArgument},
      {"create table U (A long, B long, constraint P1 primary key (A), constraint P2 primary key "
       "(B))",
       err::kInvalidArgument},
      {"create table U (A long, constraint K unique (Nope))", err::kItemNotFound},
      {"create table U (A memo unique)", err::kInvalidArgument},
      {"create table U (A long, B long, constraint K unique (A, B, A))", err::kInvalidArgument},
      {"create table U (C1 long, C2 long, C3 long, C4 long, C5 long, C6 long, C7 long, C8 long, "
       "C9 long, C10 long, C11 long, constraint K unique (C1, C2, C3, C4, C5, C6, C7, C8, C9, "
       "C10, C11))",
       err::kInvalidArgument},
      {"create table [Nome di tabella davvero troppo lungo per Jet, oltre sessantaquattro car] (A "
       "long)",
       err::kInvalidArgument},
      {"create table [U.1] (A long)", err::kInvalidArgument},
      {"create table [ U] (A long)", err::kInvalidArgument},
      {"create table U ([A!B] long)", err::kInvalidArgument},
      {"create index [I`] on T (B)", err::kInvalidArgument},
      {"create table U (A text(255), B text(255), C text(255), D text(255), E text(255), F "
       "text(255), "
       "G text(255), H text(255), I binary(255), J long, K double, L guid)",
       0},
      {"create index IA on T (A)", err::kInvalidArgument},  // the name is taken (below)
      {"create index IX on Nope (A)", err::kTableNotFound},
      {"create index IX on T (Nope)", err::kItemNotFound},
      {"create index IX on T (A) with primary", err::kInvalidArgument},
  };
  auto file = NewFile();
  // The cases rely on this setup: T already has a primary key, so a second is refused, and IA is
  // taken, so it cannot be reused even on another column.
  MustRun(*file, "create table T (A long, B text(5), constraint PK primary key (A))");
  MustRun(*file, "create index IA on T (B)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // The copy is taken afresh for each case, because the one that succeeds changes the image.
    std::string before = Bytes(*file);
    Status s = RunSql(*file, c.sql);
    if (c.error == 0) {
      EXPECT_TRUE(s.ok()) << s.ToString();
      continue;
    }
    EXPECT_EQ(s.number(), c.error) << s.ToString();
    EXPECT_FALSE(s.description().empty());
    // A refusal must leave the image byte for byte as it was. Comparing inside EXPECT_TRUE keeps a
    // failure from printing both images.
    EXPECT_TRUE(Bytes(*file) == before);
  }
}

TEST(SchemaChangeTest, CreateIndexBuildsEntriesFromTheRows) {
  auto file = NewFile();
  MustRun(*file, "create table R (N long, S text(30), K long)");
  // 7919 shares no factor with 500, so i * 7919 % 500 gives each number from 0 to 499 once, out of
  // order: 0, 419, 338 and so on. S is therefore unique but unsorted. K is Null in every tenth
  // row, 50 in all, and takes the values 0 to 6 elsewhere.
  for (int i = 0; i < 500; ++i) {
    Insert(*file, "R",
           {Variant(int32_t{i}), Variant("riga numero " + std::to_string(i * 7919 % 500)),
            i % 10 == 0 ? std::optional<Variant>() : Variant(int32_t{i % 7})});
  }
  MustRun(*file, "create unique index ByS on R (S desc)");
  MustRun(*file, "create index ByK on R (K)");
  MustRun(*file, "create index ByKSet on R (K) with ignore null");
  auto t = Open(*file, "R");
  ASSERT_EQ(t->def().real_indexes.size(), 3u);
  size_t entries[3] = {500, 500, 450};  // an "ignore null" index leaves the Nulls out
  uint32_t distinct[3] = {500, 8, 7};   // K: 0..6 and Null
  for (size_t i = 0; i < 3; ++i) {
    const RealIndexDef& ri = t->def().real_indexes[i];
    std::vector<IndexEntry> all;
    // Reading the tree from its root counts the entries really stored, apart from the statistic
    // kept in the definition, where all the Nulls together count as one distinct key.
    ASSERT_TRUE(BTree(file->pager(), t->def().page, ri.root_page, ri.usage_map).ReadAll(&all).ok());
    EXPECT_EQ(all.size(), entries[i]) << i;
    EXPECT_EQ(ri.stat_distinct, distinct[i]) << i;
  }

  // Refused: equal keys in a unique index, a Null in a primary key.
  std::string before = Bytes(*file);
  // K holds both repeated values and Nulls. As a plain unique index it fails on the repeats; as a
  // primary key the Null is the error reported. Neither attempt may leave anything behind.
  EXPECT_EQ(RunSql(*file, "create unique index U on R (K)").number(), err::kDuplicateKey);
  EXPECT_EQ(RunSql(*file, "create index U on R (K) with primary").number(), err::kIndexNull);
  EXPECT_TRUE(Bytes(*file) == before);
  // N runs from 0 to 499 without repeats or Nulls, so it can take the primary key that K could
  // not.
  MustRun(*file, "create index PK on R (N) with primary");

  // The new indexes are kept up as rows change.
  Insert(*file, "R", {Variant(int32_t{999}), Variant(std::string("nuova")), Variant(int32_t{3})});
  RowId dup;
  auto r = Open(*file, "R");
  // N is 1000, new to the primary key, so the refusal can come just from ByS, where "NUOVA" equals
  // the "nuova" inserted above.
  Status s = InsertRow(*file, *r, {Variant(int32_t{1000}), Variant(std::string("NUOVA"))}, &dup);
  EXPECT_EQ(s.number(), err::kDuplicateKey);  // text keys ignore letter case

  fx::TempDir dir;
  std::string path = Save(*file, dir);
  // This check runs after both the accepted and the refused insert, so it would also catch index
  // entries left over from the refused row.
  EXPECT_EQ(agg::testing::CheckerProblems(path), "");
}

TEST(SchemaChangeTest, ManyTablesAndAWideOne) {
  auto file = NewFile();
  // The counter key, the required text and the memo default make each table bring an index and
  // properties along with its definition, so the system tables grow as well.
  for (int i = 0; i < 60; ++i) {
    MustRun(*file, "create table [Tabella " + std::to_string(i) +
                       "] (Id counter primary key, Nome text(80) not null, Nota memo default 'n')");
  }
  std::string wide = "create table Larga (";
  for (int i = 0; i < 150; ++i)
    wide += (i ? ", Colonna" : "Colonna") + std::to_string(i) + " text(10)";
  MustRun(*file, wide + ")");
  auto t = Open(*file, "Larga");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->def().columns.size(), 150u);
  // With 150 columns the definition no longer fits one page and must continue on others, which a
  // small table never exercises.
  EXPECT_GT(t->def().pages.size(), 1u);
  const Catalog* catalog = nullptr;
  ASSERT_TRUE(file->GetCatalog(&catalog).ok());
  // The 60 numbered tables and Larga.
  EXPECT_EQ(catalog->UserTables().size(), 61u);
  fx::TempDir dir;
  std::string path = Save(*file, dir);
  EXPECT_EQ(agg::testing::CheckerProblems(path), "");
  if (!fx::UsePeer(fx::Peer::kMdbTools)) return;
  std::vector<std::string> names = agg::testing::MdbToolsTables(path);
  // A count of exactly 1 catches a table listed twice as well as one that was lost.
  EXPECT_EQ(std::count(names.begin(), names.end(), "Tabella 59"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Larga"), 1);
  if (!fx::UsePeer(fx::Peer::kMdbReader)) return;
  std::string listed = fx::RunPeer({"node", fx::MdbReaderScript(), path}).out;
  // The newlines on both sides make the name match a whole line, not a part of a longer name.
  EXPECT_NE(listed.find("\nTabella 59\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find("\nLarga\n"), std::string::npos) << listed;
}

}  // namespace
}  // namespace jet
