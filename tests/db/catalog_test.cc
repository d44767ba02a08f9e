/*
 * Checks the catalog of fixture databases against a separate tool's table list and against
 * expected results of looking tables up by name. Both tests open a fixture and read its catalog
 * through the file object, and both skip when the fixtures they need are absent. One compares
 * whole lists of user tables across the fixtures. The other tries exact, differently cased,
 * padded, accented and absent names, then checks that opening a table by name leads to the same
 * definition page as the catalog gives.
 */
#include "db/schema/catalog.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "db/schema/jet_file.h"
#include "tests/support/fixtures.h"
#include "tests/support/peers.h"

namespace jet {
namespace {

namespace fx = agg::testing;

TEST(CatalogTest, UserTablesAreThoseMdbToolsLists) {
  auto files = fx::AllFixtures();
  if (files.empty()) GTEST_SKIP() << "fixture folder " JET3_FIXTURES_DIR " is absent";
  if (!agg::testing::MdbToolsAvailable()) GTEST_SKIP() << "mdbtools is not installed";
  for (const auto& name : files) {
    SCOPED_TRACE(name);
    auto f = fx::OpenFixture(name);
    const Catalog* cat;
    ASSERT_TRUE(f->GetCatalog(&cat).ok());
    std::vector<std::string> ours, theirs;
    for (const CatalogObject* o : cat->UserTables()) ours.push_back(o->name);
    for (const auto& t : agg::testing::MdbToolsTables(fx::FixturePath(name))) {
      // The tool's list can hold system tables, while ours has user tables only, so names starting
      // with MSys are dropped before comparing.
      if (t.rfind("MSys", 0) != 0) theirs.push_back(t);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(ours, theirs);
  }
}

TEST(CatalogTest, FindsTablesAsJetComparesNames) {
  auto f = fx::OpenFixture("nwind.mdb");
  if (!f) GTEST_SKIP() << "nwind.mdb is absent";
  const Catalog* cat;
  ASSERT_TRUE(f->GetCatalog(&cat).ok());
  struct Case {
    const char* asked;
    const char* found;  // nullptr: not found
  } cases[] = {{"Order Details", "Order Details"},
               {"ORDER DETAILS", "Order Details"},
               {"order details  ", "Order Details"},  // trailing blanks ignored
               {"Ums\xC3\xA4tze", "Ums\xC3\xA4tze"},
               {"UMS\xC3\x84TZE", "Ums\xC3\xA4tze"},  // case ignored for accented letters too
               {"Umsatze", nullptr},                  // accents count
               {"MSysObjects", "MSysObjects"},
               {"Order", nullptr},
               {"\xE4\xB8\xAD", nullptr}};  // not even in the code page
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    const CatalogObject* o = nullptr;
    Status s = cat->FindTable(c.asked, &o);
    if (c.found == nullptr) {
      EXPECT_EQ(s.number(), err::kTableNotFound);
      // The error text must quote the name as it was asked for, including bytes that the code page
      // cannot hold.
      EXPECT_NE(s.description().find(c.asked), std::string::npos);
      continue;
    }
    ASSERT_TRUE(s.ok()) << s.ToString();
    EXPECT_EQ(o->name, c.found);
  }
  const CatalogObject* sys = nullptr;
  ASSERT_TRUE(cat->FindTable("msysobjects", &sys).ok());
  EXPECT_TRUE(sys->is_system());
  EXPECT_EQ(sys->tdef_page(), kCatalogTdefPage);
  const CatalogObject* orders = nullptr;
  ASSERT_TRUE(cat->FindTable("Orders", &orders).ok());
  EXPECT_TRUE(orders->is_user_table());
  std::unique_ptr<Table> t;
  ASSERT_TRUE(f->OpenTable("Orders", &t).ok());
  EXPECT_EQ(t->def().page, orders->tdef_page());
}

}  // namespace
}  // namespace jet
