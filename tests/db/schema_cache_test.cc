// The schema cache: column properties and relationships read once per open
// database, dropped when the database changes its own catalog.
#include "db/schema/schema_cache.h"

#include <gtest/gtest.h>

#include "db/dao.h"
#include "tests/support/fixtures.h"

namespace jet {
namespace {

using agg::testing::TempDir;

// A table that a rolled-back transaction created and wrote to leaves no
// properties behind for the table that takes its pages next.
TEST(SchemaCacheTest, RollbackOfACreateDropsTheCachedProperties) {
  TempDir dir;
  std::unique_ptr<Database> db;
  ASSERT_TRUE(Database::Create(dir.File("t.mdb"), &db).ok());
  ASSERT_TRUE(db->BeginTrans().ok());
  ASSERT_TRUE(db->Execute("Create table Loose (X text(10))").ok());
  ASSERT_TRUE(db->Execute("Insert into Loose (X) values (Null)").ok());  // caches its properties
  ASSERT_TRUE(db->Rollback().ok());

  ASSERT_TRUE(db->Execute("Create table Strict (X text(10) not null)").ok());
  EXPECT_EQ(db->Execute("Insert into Strict (X) values (Null)").number(), err::kRequired);
  EXPECT_TRUE(db->Execute("Insert into Strict (X) values ('a')").ok());
}

TEST(SchemaCacheTest, PropertiesAreReadOnceAndDroppedByReloadCatalog) {
  TempDir dir;
  const std::string path = dir.File("t.mdb");
  {
    std::unique_ptr<Database> db;
    ASSERT_TRUE(Database::Create(path, &db).ok());
    ASSERT_TRUE(db->Execute("Create table T (A text(10) not null, B long default 7)").ok());
  }
  std::unique_ptr<JetFile> file;
  ASSERT_TRUE(JetFile::Open(path, FileOptions(), &file).ok());
  std::unique_ptr<Table> table;
  ASSERT_TRUE(file->OpenTable("T", &table).ok());
  const std::vector<ColumnProperties>* first = nullptr;
  ASSERT_TRUE(CachedColumnProperties(*file, *table, &first).ok());
  ASSERT_EQ(first->size(), 2u);
  EXPECT_TRUE((*first)[0].required);
  EXPECT_EQ((*first)[1].default_value, std::optional<std::string>("7"));
  const std::vector<ColumnProperties>* again = nullptr;
  ASSERT_TRUE(CachedColumnProperties(*file, *table, &again).ok());
  EXPECT_EQ(again, first);  // the same cached vector, not a second read

  const std::vector<Relationship>* rels = nullptr;
  ASSERT_TRUE(CachedRelationships(*file, &rels).ok());
  EXPECT_TRUE(rels->empty());
  file->ReloadCatalog();
  EXPECT_FALSE(file->schema_cache().relationships_loaded);
  EXPECT_TRUE(file->schema_cache().properties.empty());
}

}  // namespace
}  // namespace jet
