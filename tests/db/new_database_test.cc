/*
 * Creates empty databases, as an image in memory or as a file, and compares them with databases
 * made by Jet itself. The comparison goes from raw bytes (header, page types and owners) through
 * parsed table definitions to the rows of the system tables. Tests that need a reference database
 * or an outside reader do not run their checks without it. The creation time is passed in as a
 * constant, so the dates in the catalog can be checked exactly.
 */
#include "db/schema/new_database.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "db/page/data_page.h"
#include "db/page/header.h"
#include "db/schema/jet_file.h"
#include "db/record/table_def.h"
#include "tests/db/support/write_oracles.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/peers.h"

namespace jet {
namespace {

namespace fx = agg::testing;

constexpr double kCreated = 45000.5;  // 2023-03-15 12:00

// Builds the image without touching the disk. A failure is reported but does not stop the caller,
// which then works with whatever bytes it got.
std::string NewImage() {
  std::string bytes;
  Status s = NewDatabaseImage(NewDatabaseOptions{kCreated}, &bytes);
  EXPECT_TRUE(s.ok()) << s.ToString();
  return bytes;
}

// The page is cut out as raw bytes, so unparsed fields can be compared as well.
std::string Page(const std::string& bytes, uint32_t n) {
  return bytes.substr(n * kPageSize, kPageSize);
}

// The rows of a table in slot order, as values.
std::vector<std::vector<Variant>> Rows(JetFile& file, const std::string& table) {
  // A table that cannot be opened is reported and gives an empty list, so callers check the size
  // before they index into the result.
  std::unique_ptr<Table> t;
  Status s = file.OpenTable(table, &t);
  EXPECT_TRUE(s.ok()) << s.ToString();
  std::vector<std::vector<Variant>> out;
  if (!s.ok()) return out;
  auto c = t->NewCursor();
  for (bool has = true;;) {
    EXPECT_TRUE(c->Next(&has).ok());
    if (!has) break;
    // The empty row is added first, and Values then fills it in place.
    out.emplace_back();
    EXPECT_TRUE(c->Values(&out.back()).ok());
  }
  return out;
}

TEST(NewDatabaseTest, IsCleanForTheVerifierAndOurCheck) {
  fx::TempDir dir;
  std::string path = dir.File("new.mdb");
  ASSERT_TRUE(CreateDatabase(path).ok());
  EXPECT_EQ(fx::ReadFileBytes(path).size(), 20u * kPageSize);
  EXPECT_EQ(agg::testing::CheckerProblems(path), "");
}

TEST(NewDatabaseTest, OtherReadersSeeTheSystemTables) {
  // Both readers are needed; if either is not available the test returns without checking
  // anything.
  if (!fx::UsePeer(fx::Peer::kMdbTools) || !fx::UsePeer(fx::Peer::kMdbReader)) return;
  fx::TempDir dir;
  std::string path = dir.File("new.mdb");
  ASSERT_TRUE(CreateDatabase(path).ok());
  std::vector<std::string> names = agg::testing::MdbToolsTables(path);
  for (const char* t : {"MSysObjects", "MSysACEs", "MSysQueries", "MSysRelationships"})
    EXPECT_NE(std::find(names.begin(), names.end(), t), names.end()) << t;
  EXPECT_EQ(agg::testing::MdbJsonRows(path, "MSysObjects").size(), 8u);
  EXPECT_EQ(agg::testing::MdbReaderRows(path, "MSysACEs").size(), 23u);
  EXPECT_TRUE(agg::testing::MdbReaderRows(path, "MSysQueries").empty());
}

TEST(NewDatabaseTest, RefusesAnExistingFileAndLeavesIt) {
  fx::TempDir dir;
  std::string path = dir.File("taken.mdb");
  // The bytes are compared again after the refusal, because an error code alone would not show
  // that the file was left as it was.
  ASSERT_TRUE(fx::WriteFileBytes(path, "not a database"));
  Status s = CreateDatabase(path);
  EXPECT_EQ(s.number(), err::kCannotOpen);
  EXPECT_EQ(fx::ReadFileBytes(path), "not a database");
  // A missing folder has its own error, distinct from that of a file already there.
  EXPECT_EQ(CreateDatabase(dir.File("no/such/folder.mdb")).number(), err::kPathNotFound);
}

// Page 0 is byte for byte the header Jet 3.5 wrote into the fixture it made.
TEST(NewDatabaseTest, HeaderIsJet35s) {
  if (fx::FixturePath("testIndexCodesV1997.mdb").empty()) GTEST_SKIP() << "no fixtures";
  std::string ours = Page(NewImage(), 0);
  std::string jets = Page(fx::ReadFileBytes(fx::FixturePath("testIndexCodesV1997.mdb")), 0);
  // Must hold before the loop, which uses one index for both strings.
  ASSERT_EQ(ours.size(), jets.size());
  for (size_t i = 0; i < ours.size(); ++i)
    ASSERT_EQ(static_cast<uint8_t>(ours[i]), static_cast<uint8_t>(jets[i])) << "offset " << i;
  // Equal bytes show only that the header matches; parsing it also shows that our own reader takes
  // the right code page and sort order from it.
  DatabaseHeader h;
  PageBytes p0;
  std::copy(ours.begin(), ours.end(), p0.begin());
  ASSERT_TRUE(DatabaseHeader::Parse("new", p0, &h).ok());
  EXPECT_EQ(h.code_page(), 1252);
  EXPECT_EQ(h.sort_order(), 1033);
}

// Every page of the skeleton has the type and owner it has in a database
// Access made; the map pages hold as many maps.
TEST(NewDatabaseTest, PagesAreWhereJetPutsThem) {
  if (fx::FixturePath("delTestV1997.mdb").empty()) GTEST_SKIP() << "no fixtures";
  std::string ours = NewImage();
  std::string jets = fx::ReadFileBytes(fx::FixturePath("delTestV1997.mdb"));
  // Page 0 is left out because the header test compares it whole; the skeleton ends at page 19.
  for (uint32_t n = 1; n < 20; ++n) {
    SCOPED_TRACE("page " + std::to_string(n));
    std::string a = Page(ours, n), b = Page(jets, n);
    // Byte 0 is the page type, bytes 4 to 7 the owner, and on data pages bytes 8 and 9 hold the
    // number of rows.
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a.substr(4, 4), b.substr(4, 4));  // owner
    // Restricted to data pages owned by page 0 or 1, where the usage maps are. Other data pages
    // hold catalog rows, and a database that has been worked in has more of those.
    if (a[0] == kPageTypeData && GetU32(reinterpret_cast<const uint8_t*>(a.data()) + 4) <= 1) {
      EXPECT_EQ(a.substr(8, 2), b.substr(8, 2));  // map rows per page
    }
  }
}

// Compares page and map pointers as well as names and types, so the tables must also lie in the
// same places. Each list's size is asserted before its loop, since the loops index both sides
// together. A fatal failure leaves only this function, and the caller goes on to the next table.
void ExpectSameDefinition(const TableDef& ours, const TableDef& jets) {
  EXPECT_EQ(ours.table_type, jets.table_type);
  EXPECT_EQ(ours.max_columns, jets.max_columns);
  EXPECT_EQ(ours.var_columns, jets.var_columns);
  EXPECT_EQ(ours.owned_map, jets.owned_map);
  EXPECT_EQ(ours.free_map, jets.free_map);
  ASSERT_EQ(ours.columns.size(), jets.columns.size());
  for (size_t i = 0; i < ours.columns.size(); ++i) {
    const ColumnDef &a = ours.columns[i], &b = jets.columns[i];
    SCOPED_TRACE(b.name);
    EXPECT_EQ(a.name_bytes, b.name_bytes);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.number, b.number);
    EXPECT_EQ(a.var_index, b.var_index);
    EXPECT_EQ(a.unknown5, b.unknown5);
    EXPECT_EQ(a.unknown7, b.unknown7);
    EXPECT_EQ(a.collation, b.collation);
    EXPECT_EQ(a.code_page, b.code_page);
    EXPECT_EQ(a.flags, b.flags);
    EXPECT_EQ(a.length, b.length);
    // Only fixed-length columns have a meaningful offset.
    if (a.is_fixed()) {
      EXPECT_EQ(a.fixed_offset, b.fixed_offset);  // junk on the others
    }
  }
  ASSERT_EQ(ours.real_indexes.size(), jets.real_indexes.size());
  for (size_t i = 0; i < ours.real_indexes.size(); ++i) {
    const RealIndexDef &a = ours.real_indexes[i], &b = jets.real_indexes[i];
    ASSERT_EQ(a.columns.size(), b.columns.size());
    for (size_t k = 0; k < a.columns.size(); ++k) {
      EXPECT_EQ(a.columns[k].column_number, b.columns[k].column_number);
      EXPECT_EQ(a.columns[k].ascending, b.columns[k].ascending);
    }
    EXPECT_EQ(a.usage_map, b.usage_map);
    EXPECT_EQ(a.root_page, b.root_page);
    EXPECT_EQ(a.flags, b.flags);
    EXPECT_EQ(a.stat_unknown, b.stat_unknown);
  }
  ASSERT_EQ(ours.logical_indexes.size(), jets.logical_indexes.size());
  for (size_t i = 0; i < ours.logical_indexes.size(); ++i) {
    const LogicalIndexDef &a = ours.logical_indexes[i], &b = jets.logical_indexes[i];
    EXPECT_EQ(a.name_bytes, b.name_bytes);
    EXPECT_EQ(a.number, b.number);
    EXPECT_EQ(a.real_index, b.real_index);
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.related_table_type, b.related_table_type);
    EXPECT_EQ(a.related_index, b.related_index);
    EXPECT_EQ(a.related_table_page, b.related_table_page);
    EXPECT_EQ(a.cascade_updates, b.cascade_updates);
    EXPECT_EQ(a.cascade_deletes, b.cascade_deletes);
  }
  ASSERT_EQ(ours.long_value_maps.size(), jets.long_value_maps.size());
  for (size_t i = 0; i < ours.long_value_maps.size(); ++i) {
    EXPECT_EQ(ours.long_value_maps[i].column_number, jets.long_value_maps[i].column_number);
    EXPECT_EQ(ours.long_value_maps[i].owned_map, jets.long_value_maps[i].owned_map);
    EXPECT_EQ(ours.long_value_maps[i].free_map, jets.long_value_maps[i].free_map);
  }
}

TEST(NewDatabaseTest, SystemTablesAreDefinedAsJet35DefinesThem) {
  if (fx::FixturePath("testIndexCodesV1997.mdb").empty()) GTEST_SKIP() << "no fixtures";
  auto ours = fx::OpenJetBytes("new.mdb", NewImage());
  auto jets = fx::OpenFixture("testIndexCodesV1997.mdb");
  ASSERT_TRUE(ours && jets);
  // The definitions are read straight from their pages and not looked up by name, so the check
  // does not depend on the catalog rows.
  for (uint32_t page = 2; page <= 5; ++page) {
    SCOPED_TRACE("TDEF page " + std::to_string(page));
    TableDef a, b;
    // Each side is decoded with the code page from its own header.
    ASSERT_TRUE(TableDef::Read(ours->pager(), page, ours->code_page(), &a).ok());
    ASSERT_TRUE(TableDef::Read(jets->pager(), page, jets->code_page(), &b).ok());
    ExpectSameDefinition(a, b);
  }
}

// The catalog rows and ACEs are those Jet inserts first into every database
// (Access adds its own after them), in the same order.
TEST(NewDatabaseTest, CatalogAndPermissionsAreJets) {
  if (fx::FixturePath("delTestV1997.mdb").empty()) GTEST_SKIP() << "no fixtures";
  auto ours = fx::OpenJetBytes("new.mdb", NewImage());
  auto jets = fx::OpenFixture("delTestV1997.mdb");
  ASSERT_TRUE(ours && jets);
  // Rows come in slot order, so row r on one side is compared with row r on the other, which tests
  // the order of insertion too.
  auto a = Rows(*ours, "MSysObjects"), b = Rows(*jets, "MSysObjects");
  ASSERT_EQ(a.size(), 8u);
  ASSERT_GE(b.size(), 8u);
  for (size_t r = 0; r < a.size(); ++r) {
    SCOPED_TRACE(std::get<std::string>(b[r][2]));
    for (size_t c = 0; c < a[r].size(); ++c) {
      // These two columns hold dates. The reference has its own, so ours are compared with
      // kCreated instead.
      if (c == 4 || c == 5) {
        EXPECT_EQ(a[r][c], Variant(DateTime{kCreated})) << "column " << c;
      } else if (c != 14) {  // LvProp: MSysDb's AccessVersion is Access's
        EXPECT_EQ(a[r][c], b[r][c]) << "column " << c;
      }
    }
  }
  auto x = Rows(*ours, "MSysACEs"), y = Rows(*jets, "MSysACEs");
  ASSERT_EQ(x.size(), 23u);
  ASSERT_GE(y.size(), 23u);
  for (size_t r = 0; r < x.size(); ++r) {
    SCOPED_TRACE("ACE " + std::to_string(r));
    EXPECT_EQ(x[r][0], y[r][0]);
    const std::string& sa = std::get<Binary>(x[r][1]).bytes;
    const std::string& sb = std::get<Binary>(y[r][1]).bytes;
    // The length of the reference's identifier decides: one of 2 bytes must match exactly, while
    // for a longer one only the length is compared.
    if (sb.size() == 2) {
      EXPECT_EQ(sa, sb);
    } else {
      EXPECT_EQ(sa.size(), sb.size());  // the workgroup's Admins group: another workgroup
    }
    EXPECT_EQ(x[r][2], y[r][2]);
    EXPECT_EQ(x[r][3], y[r][3]);
  }
}

}  // namespace
}  // namespace jet
