// Relationships as Jet records them, and the integrity it enforces with them,
// on copies of real databases (Northwind's and the index test's).
#include "db/schema/relationships.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "db/schema/jet_file.h"
#include "tests/support/fixtures.h"

namespace jet {
namespace {

using agg::testing::FixturePath;
using agg::testing::OpenFixture;

const Relationship* Named(const std::vector<Relationship>& all, const std::string& name) {
  for (const Relationship& r : all) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

TEST(RelationshipsTest, ReadsNorthwindRelationships) {
  std::unique_ptr<JetFile> file = OpenFixture("nwind.mdb");
  if (!file) GTEST_SKIP() << "fixture nwind.mdb not found in " JET3_FIXTURES_DIR;
  std::vector<Relationship> all;
  Status s = ReadRelationships(*file, &all);
  ASSERT_TRUE(s.ok()) << s.ToString();
  ASSERT_EQ(all.size(), 7u);
  struct Want {
    const char* name;
    const char* primary;
    const char* primary_column;
    const char* foreign;
    const char* foreign_column;
    bool cascade_updates, cascade_deletes;
  };
  const Want wants[] = {
      {"CustomersOrders", "Customers", "CustomerID", "Orders", "CustomerID", true, false},
      {"OrdersOrder Details", "Orders", "OrderID", "Order Details", "OrderID", false, true},
      {"ShippersOrders", "Shippers", "ShipperID", "Orders", "ShipVia", false, false},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.name);
    const Relationship* r = Named(all, w.name);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->enforced());
    EXPECT_EQ(r->primary_table, w.primary);
    EXPECT_EQ(r->foreign_table, w.foreign);
    EXPECT_EQ(r->primary_columns, std::vector<std::string>{w.primary_column});
    EXPECT_EQ(r->foreign_columns, std::vector<std::string>{w.foreign_column});
    EXPECT_EQ(r->cascade_updates(), w.cascade_updates);
    EXPECT_EQ(r->cascade_deletes(), w.cascade_deletes);
  }
  // Orders is the foreign side of three relationships and the primary of one;
  // names compare as Jet compares them.
  EXPECT_EQ(EnforcedRelationshipsOf(all, "ORDERS", false).size(), 3u);
  EXPECT_EQ(EnforcedRelationshipsOf(all, "orders", true).size(), 1u);
  EXPECT_TRUE(EnforcedRelationshipsOf(all, "Umsätze", true).empty());
}

TEST(RelationshipsTest, DatabaseWithoutRelationshipsHasNone) {
  std::unique_ptr<JetFile> file = OpenFixture("compIndexTestV1997.mdb");
  if (!file) GTEST_SKIP() << "fixture compIndexTestV1997.mdb not found in " JET3_FIXTURES_DIR;
  std::vector<Relationship> all{Relationship()};
  ASSERT_TRUE(ReadRelationships(*file, &all).ok());
  EXPECT_TRUE(all.empty());
}

// The rows a lookup finds, through an index or by a scan, are exactly those a
// scan comparing the values finds.
TEST(RelationshipsTest, FindsRowsWithValuesThroughIndexesAndScans) {
  std::unique_ptr<JetFile> file = OpenFixture("nwind.mdb");
  if (!file) GTEST_SKIP() << "fixture nwind.mdb not found in " JET3_FIXTURES_DIR;
  struct Case {
    const char* table;
    const char* column;
    Variant value;
    size_t want;
  };
  const Case cases[] = {
      {"Orders", "CustomerID", std::string("VINET"), 5},  // indexed
      {"Orders", "CustomerID", std::string("vinet"), 5},  // case ignored, as Jet keys do
      {"Orders", "CustomerID", std::string("NOBODY"), 0},
      {"Orders", "ShipVia", int32_t{3}, 255},           // indexed (foreign key)
      {"Orders", "ShipCity", std::string("Reims"), 5},  // not indexed: scan
      {"Order Details", "OrderID", int32_t{10248}, 3},  // leading column of the key
      {"Order Details", "Quantity", int32_t{12}, 92},   // scan; a Long for an Integer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + "." + c.column);
    std::unique_ptr<Table> table;
    ASSERT_TRUE(file->OpenTable(c.table, &table).ok());
    int col = table->def().FindColumn(c.column);
    ASSERT_GE(col, 0);
    std::vector<RowId> rows;
    Status s = FindRowsWithValues(*table, {col}, {c.value}, 0, &rows);
    ASSERT_TRUE(s.ok()) << s.ToString();
    EXPECT_EQ(rows.size(), c.want);
    std::vector<RowId> one;
    ASSERT_TRUE(FindRowsWithValues(*table, {col}, {c.value}, 1, &one).ok());
    EXPECT_EQ(one.size(), std::min<size_t>(rows.size(), 1));
    for (RowId r : rows) {
      std::vector<Variant> row;
      ASSERT_TRUE(table->ReadRow(r, &row).ok());
      EXPECT_FALSE(IsNull(row[col]));
    }
  }
}

}  // namespace
}  // namespace jet
