#include "db/table.h"

#include <gtest/gtest.h>

#include <cmath>

#include "db/jet_file.h"
#include "tests/db/support/fixtures.h"
#include "tests/db/support/peers.h"

namespace jet {
namespace {

namespace fx = testing_fixtures;

std::unique_ptr<JetFile> OpenFixture(const std::string& name) {
  std::string path = fx::FixturePath(name);
  if (path.empty()) return nullptr;
  std::unique_ptr<JetFile> f;
  FileOptions o;
  o.read_only = true;
  Status s = JetFile::Open(path, o, &f);
  EXPECT_TRUE(s.ok()) << s.ToString();
  return f;
}

// Every table of every fixture: the scan sees exactly the TDEF's row count,
// and as many rows as mdbtools does.
TEST(TableTest, EveryTableScansItsRowCount) {
  auto files = fx::AllFixtures();
  if (files.empty()) GTEST_SKIP() << "fixture folder " JET3_FIXTURES_DIR " is absent";
  bool peers = testing_peers::MdbToolsAvailable();
  int tables = 0;
  for (const auto& name : files) {
    auto f = OpenFixture(name);
    ASSERT_TRUE(f);
    const Catalog* cat = nullptr;
    ASSERT_TRUE(f->GetCatalog(&cat).ok());
    for (const auto& o : cat->objects()) {
      if (!o.is_table()) continue;
      SCOPED_TRACE(name + " / " + o.name);
      std::unique_ptr<Table> t;
      Status s = f->OpenTable(o.name, &t);
      ASSERT_TRUE(s.ok()) << s.ToString();
      auto c = t->NewCursor();
      uint32_t rows = 0;
      std::vector<Variant> values;
      while (true) {
        bool has = false;
        s = c->Next(&has);
        ASSERT_TRUE(s.ok()) << s.ToString();
        if (!has) break;
        s = c->Values(&values);
        ASSERT_TRUE(s.ok()) << s.ToString();
        ++rows;
      }
      EXPECT_EQ(rows, t->RowCount());
      if (peers && o.is_user_table()) {
        EXPECT_EQ(rows, testing_peers::MdbJsonRows(fx::FixturePath(name), o.name).size());
      }
      ++tables;
    }
  }
  EXPECT_GT(tables, 50);
}

}  // namespace
}  // namespace jet
