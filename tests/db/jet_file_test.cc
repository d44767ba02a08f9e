// Tables opened through JetFile share the last read of their definition;
// what one Table did to it in memory only never reaches the next.
#include "db/schema/jet_file.h"

#include <gtest/gtest.h>

#include "db/schema/table_writer.h"
#include "tests/support/fixtures.h"

namespace jet {
namespace {

namespace fx = agg::testing;

std::string Stored(JetFile* file, const Table& t) {
  TableDef def;
  EXPECT_TRUE(TableDef::Read(file->pager(), t.def().page, file->code_page(), &def).ok());
  return def.Serialize();
}

TEST(JetFileTest, EachOpenSeesTheDefinitionThePagesHold) {
  fx::TempDir dir;
  const std::string path = fx::CopyFixture("nwind.mdb", dir);
  if (path.empty()) GTEST_SKIP() << "nwind.mdb is absent from " JET3_FIXTURES_DIR;
  std::unique_ptr<JetFile> file;
  ASSERT_TRUE(JetFile::Open(path, FileOptions(), &file).ok());
  uint32_t rows = 0;
  {
    std::unique_ptr<Table> a, b;
    ASSERT_TRUE(file->OpenTable("Shippers", &a).ok());
    ASSERT_TRUE(file->OpenTable("shippers", &b).ok());  // open twice at once: its own
    rows = a->RowCount();
    a->mutable_def()->row_count += 5;  // in memory only
    a->mutable_def()->columns[0].name = "changed";
    EXPECT_EQ(b->RowCount(), rows);
    EXPECT_NE(b->def().columns[0].name, "changed");
  }
  {
    std::unique_ptr<Table> t;
    ASSERT_TRUE(file->OpenTable("Shippers", &t).ok());
    EXPECT_EQ(t->RowCount(), rows);  // the pages say so, not the last Table
    EXPECT_NE(t->def().columns[0].name, "changed");
    EXPECT_EQ(t->def().Serialize(), Stored(file.get(), *t));
    RowValues values(t->def().columns.size());
    values[static_cast<size_t>(t->def().FindColumn("CompanyName"))] = Variant(std::string("Nuovo"));
    ASSERT_TRUE(InsertRow(*file, *t, values).ok());
  }
  std::unique_ptr<Table> t;
  ASSERT_TRUE(file->OpenTable("Shippers", &t).ok());
  EXPECT_EQ(t->RowCount(), rows + 1);  // the write is seen
  EXPECT_EQ(t->def().Serialize(), Stored(file.get(), *t));
  // A Table may outlive its file's object.
  file.reset();
  EXPECT_EQ(t->RowCount(), rows + 1);
}

}  // namespace
}  // namespace jet
