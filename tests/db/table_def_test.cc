/*
 * Tests that a table definition survives being read from its chain of pages, serialized, written
 * and refreshed without losing bytes. The first two tests read fixture files and compare with
 * stored bytes or known values; the later ones load a fixture's bytes into an in-memory page file,
 * so damage and writes stay in memory. A stored change follows one order: begin a change on the
 * pager, write the definition, flush the allocator if one was used, commit. Refresh is then
 * checked for whether it keeps the definition or parses the pages again. Tests are skipped when
 * their fixture is absent.
 */
#include "db/record/table_def.h"

#include <gtest/gtest.h>

#include <cstring>

#include "db/schema/catalog.h"
#include "db/page/data_page.h"
#include "db/schema/jet_file.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"

namespace jet {
namespace {

namespace fx = agg::testing;

// The definition stream as stored: first page whole, then each continuation
// page from offset 8, cut at the length field.
std::string StoredStream(Pager* pager, const TableDef& def) {
  // Two pages give 2 * kPageSize - 8 bytes, since a continuation page's own 8 header bytes are not
  // part of the stream. The last page may be partly unused, so without the cut to def.length its
  // tail would spoil the comparison with Serialize.
  std::string s;
  for (size_t i = 0; i < def.pages.size(); ++i) {
    std::shared_ptr<const PageBytes> p;
    EXPECT_TRUE(pager->Get(def.pages[i], &p).ok());
    const char* b = reinterpret_cast<const char*>(p->data());
    s.append(i == 0 ? b : b + 8, i == 0 ? kPageSize : kPageSize - 8);
  }
  return s.substr(0, def.length);
}

TEST(TableDefTest, EveryTableDefinitionSerializesBackByteForByte) {
  auto files = fx::AllFixtures();
  if (files.empty()) GTEST_SKIP() << "fixture folder " JET3_FIXTURES_DIR " is absent";
  int multi_page = 0;
  for (const auto& name : files) {
    auto f = fx::OpenFixture(name);
    ASSERT_TRUE(f);
    const Catalog* cat;
    ASSERT_TRUE(f->GetCatalog(&cat).ok());
    for (const auto& o : cat->objects()) {
      if (!o.is_table()) continue;
      SCOPED_TRACE(name + " / " + o.name);
      TableDef def;
      Status s = TableDef::Read(f->pager(), o.tdef_page(), f->code_page(), &def);
      ASSERT_TRUE(s.ok()) << s.ToString();
      // The expected side is joined from raw pages without the parser's fields, so anything Read
      // drops or Serialize writes differently shows as a difference.
      EXPECT_EQ(def.Serialize(), StoredStream(f->pager(), def));
      EXPECT_TRUE(def.trailing.empty());
      if (def.pages.size() > 1) ++multi_page;
    }
  }
  // Guards against a hollow pass: with one-page definitions only, the joining of continuation
  // pages would go untested.
  EXPECT_GE(multi_page, 1);
}

TEST(TableDefTest, NorthwindOrdersFields) {
  if (fx::FixturePath("nwind.mdb").empty()) GTEST_SKIP() << "nwind.mdb is absent";
  auto f = fx::OpenFixture("nwind.mdb");
  std::unique_ptr<Table> t;
  ASSERT_TRUE(f->OpenTable("orders", &t).ok());
  const TableDef& d = t->def();
  EXPECT_EQ(d.row_count, 830u);
  // A lower bound, because the counter may stand past the highest number still in use.
  EXPECT_GE(d.last_autonumber, 11077u);
  EXPECT_EQ(d.table_type, 'N');
  EXPECT_EQ(d.columns.size(), 14u);
  EXPECT_EQ(d.logical_indexes.size(), 10u);
  // Logical indexes refer to real ones through real_index, so the two counts need not match: here
  // 10 logical indexes rest on 7 real ones.
  EXPECT_EQ(d.real_indexes.size(), 7u);
  // Lookup by name ignores letter case. It gives a position in columns, or -1 when there is none,
  // so the result is checked before it serves as a subscript.
  int id = d.FindColumn("ORDERID");
  ASSERT_GE(id, 0);
  EXPECT_EQ(d.columns[id].type, ColumnType::kLong);
  EXPECT_TRUE(d.columns[id].is_autonumber());
  EXPECT_TRUE(d.columns[id].is_fixed());
  EXPECT_EQ(d.columns[id].collation, 1033);
  EXPECT_EQ(d.columns[id].code_page, 1252);
  int ship = d.FindColumn("ShipName");
  ASSERT_GE(ship, 0);
  EXPECT_EQ(d.columns[ship].type, ColumnType::kText);
  EXPECT_EQ(d.columns[ship].length, 40);
  EXPECT_FALSE(d.columns[ship].is_fixed());
  // The checks inside the loop run only for a primary index; without this flag a definition that
  // lost its primary index would pass.
  bool primary = false;
  for (const auto& li : d.logical_indexes) {
    if (li.kind != kLogicalIndexPrimary) continue;
    primary = true;
    EXPECT_EQ(li.name, "PrimaryKey");
    const RealIndexDef& ri = d.real_indexes[li.real_index];
    ASSERT_EQ(ri.columns.size(), 1u);
    // An index names its column by the stored column number, which is a separate thing from the
    // position `id` in the columns vector.
    EXPECT_EQ(ri.columns[0].column_number, d.columns[id].number);
    EXPECT_TRUE(ri.unique());
    EXPECT_NE(ri.root_page, 0u);
  }
  EXPECT_TRUE(primary);
  EXPECT_EQ(d.FindColumn("NoSuchColumn"), -1);
}

// A one-page TDEF in memory with a few bytes changed.
struct Damage {
  const char* what;
  // Counted from the start of the file, not of the page, so each case adds the start of page 2.
  size_t offset;
  std::vector<uint8_t> bytes;
  // A piece of text the error description must contain, so that a case cannot pass by failing for
  // some other reason.
  const char* says;
};

TEST(TableDefTest, DamagedDefinitionsAreClearErrors) {
  if (fx::FixturePath("testV1997.mdb").empty()) GTEST_SKIP() << "testV1997.mdb is absent";
  const std::string original = fx::ReadFileBytes(fx::FixturePath("testV1997.mdb"));
  const size_t tdef = 2 * kPageSize;  // MSysObjects
  // Values are little-endian. {2, 0, 0, 0} at offset 4 makes page 2 name itself as the next page,
  // and {0xFF, 0xFF, 0xFF, 0x00} names page 16777215. At offset 8 the length becomes 65535, more
  // than this one-page definition holds, or 10, too few. The counts become 65535 columns and
  // 0x10000000 real indexes, which must be refused as counts.
  Damage cases[] = {
      {"wrong page type", tdef, {0x01}, "not a table definition page"},
      {"chain loops to itself", tdef + 4, {2, 0, 0, 0}, "loops"},
      {"next page outside the file", tdef + 4, {0xFF, 0xFF, 0xFF, 0x00}, "past the end"},
      {"length past the stream", tdef + 8, {0xFF, 0xFF, 0, 0}, "length"},
      {"length too short", tdef + 8, {10, 0, 0, 0}, "length"},
      {"huge column count", tdef + 25, {0xFF, 0xFF}, "counts"},
      {"huge real index count", tdef + 31, {0, 0, 0, 0x10}, "counts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh copy, so damage does not add up across cases.
    std::string bytes = original;
    std::memcpy(bytes.data() + c.offset, c.bytes.data(), c.bytes.size());
    std::unique_ptr<PageFile> file;
    ASSERT_TRUE(PageFileFromBytes("damaged.mdb", bytes, &file).ok());
    Pager pager(std::move(file));
    TableDef def;
    Status s = TableDef::Read(&pager, 2, CodePage(), &def);
    EXPECT_EQ(s.number(), err::kCorrupt);
    EXPECT_NE(s.description().find("damaged.mdb"), std::string::npos) << s.description();
    EXPECT_NE(s.description().find(c.says), std::string::npos) << s.description();
  }
}

TEST(TableDefTest, GrowingDefinitionGetsAContinuationPageAndReadsBack) {
  if (fx::FixturePath("testV1997.mdb").empty()) GTEST_SKIP() << "testV1997.mdb is absent";
  std::unique_ptr<PageFile> file;
  ASSERT_TRUE(
      PageFileFromBytes("grow.mdb", fx::ReadFileBytes(fx::FixturePath("testV1997.mdb")), &file)
          .ok());
  Pager pager(std::move(file));
  TableDef def;
  ASSERT_TRUE(TableDef::Read(&pager, 2, CodePage(), &def).ok());
  // Starting from one page, the three pages expected below show that Write took two more and
  // recorded them in def.pages.
  ASSERT_EQ(def.pages.size(), 1u);
  ASSERT_TRUE(pager.BeginChange().ok());
  PageAllocator alloc(&pager);
  // Long index names push the definition past one page.
  for (int i = 0; i < 40; ++i) {
    // Each copy keeps the real index of the first logical index, so only names and numbers are new
    // and no index pages are needed. The 40 names have 65 bytes each, 2600 in all. The letters
    // start over at i = 26, so some names occur twice.
    LogicalIndexDef li = def.logical_indexes[0];
    li.number = static_cast<uint32_t>(def.logical_indexes.size());
    li.name_bytes = li.name = "Index" + std::string(60, 'a' + i % 26);
    def.logical_indexes.push_back(li);
  }
  // Flush comes between Write and Commit, so that what the allocator has to store belongs to the
  // same change as the definition's pages.
  ASSERT_TRUE(def.Write(&pager, &alloc).ok());
  ASSERT_TRUE(alloc.Flush().ok());
  ASSERT_TRUE(pager.Commit().ok());
  EXPECT_EQ(def.pages.size(), 3u);
  TableDef back;
  Status s = TableDef::Read(&pager, 2, CodePage(), &back);
  ASSERT_TRUE(s.ok()) << s.ToString();
  EXPECT_EQ(back.Serialize(), def.Serialize());
  EXPECT_EQ(back.logical_indexes.back().name, def.logical_indexes.back().name);
  // The global map lists free pages, so a page taken for the definition must no longer be in it.
  UsageMap global;
  ASSERT_TRUE(UsageMap::ReadGlobal(&pager, &global).ok());
  ASSERT_EQ(back.pages, def.pages);
  for (uint32_t n : back.pages) EXPECT_FALSE(global.Contains(n)) << n;  // in use

  // Refresh over the three pages: kept while they hold what it serializes
  // to, parsed again when another writer changes a byte on the last one.
  auto marked = [&] { return back.columns[0].name == "marker"; };
  back.columns[0].name = "marker";
  ASSERT_TRUE(back.Refresh(&pager, 2, CodePage()).ok());
  EXPECT_TRUE(marked());
  TableDef other = back;
  // The last name was made with i = 39, so it ends in 'n' (39 % 26 = 13). Putting 'Z' there alters
  // one byte and keeps the length, so Write below needs no allocator and the chain keeps its
  // pages.
  other.logical_indexes.back().name_bytes.back() = 'Z';
  ASSERT_TRUE(pager.BeginChange().ok());
  ASSERT_TRUE(other.Write(&pager).ok());
  ASSERT_TRUE(pager.Commit().ok());
  ASSERT_EQ(other.pages, back.pages);
  ASSERT_TRUE(back.Refresh(&pager, 2, CodePage()).ok());
  EXPECT_FALSE(marked());
  EXPECT_EQ(back.logical_indexes.back().name_bytes.back(), 'Z');
}

// The pager works on a copy of the fixture's bytes, so commits do not reach the fixture. Callers
// check first that the fixture exists.
std::unique_ptr<Pager> PagerOver(const std::string& fixture) {
  std::unique_ptr<PageFile> file;
  EXPECT_TRUE(
      PageFileFromBytes("refresh.mdb", fx::ReadFileBytes(fx::FixturePath(fixture)), &file).ok());
  return std::make_unique<Pager>(std::move(file));
}

// A marker in a field no page holds (a column's UTF-8 name) shows whether
// Refresh parsed again: a parse replaces it with the stored name.
TEST(TableDefTest, RefreshParsesOnlyWhatChanged) {
  if (fx::FixturePath("testV1997.mdb").empty()) GTEST_SKIP() << "testV1997.mdb is absent";
  auto pager = PagerOver("testV1997.mdb");
  TableDef def;
  ASSERT_TRUE(TableDef::Read(pager.get(), 2, CodePage(), &def).ok());
  const std::string stored_name = def.columns[0].name;
  const uint32_t stored_rows = def.row_count;
  auto marked = [&] { return def.columns[0].name == "marker"; };
  // A failed ASSERT inside a lambda leaves only the lambda, so calls are wrapped in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well.
  auto mark_and_refresh = [&] {
    def.columns[0].name = "marker";
    ASSERT_TRUE(def.Refresh(pager.get(), 2, CodePage()).ok());
  };
  // Takes the definition by reference, not as a copy: the last step depends on what `def` itself
  // retains from its own Write.
  auto store = [&](TableDef& d) {
    ASSERT_TRUE(pager->BeginChange().ok());
    ASSERT_TRUE(d.Write(pager.get()).ok());
    ASSERT_TRUE(pager->Commit().ok());
  };

  ASSERT_NO_FATAL_FAILURE(mark_and_refresh());
  EXPECT_TRUE(marked()) << "an unchanged definition is kept";

  def.row_count += 7;  // changed in memory only, as by a write rolled back
  ASSERT_TRUE(def.Refresh(pager.get(), 2, CodePage()).ok());
  // The marker set in the step before was still in place, so its loss shows a parse. The changed
  // row_count made the definition differ from the pages.
  EXPECT_FALSE(marked());
  EXPECT_EQ(def.row_count, stored_rows);
  EXPECT_EQ(def.columns[0].name, stored_name);

  // Another writer's change of the pages is seen.
  TableDef other = def;
  other.row_count = stored_rows + 1;
  ASSERT_NO_FATAL_FAILURE(store(other));
  ASSERT_NO_FATAL_FAILURE(mark_and_refresh());
  EXPECT_FALSE(marked());
  EXPECT_EQ(def.row_count, stored_rows + 1);

  // What this definition wrote itself needs no parse.
  def.row_count = stored_rows + 2;
  ASSERT_NO_FATAL_FAILURE(store(def));
  ASSERT_NO_FATAL_FAILURE(mark_and_refresh());
  EXPECT_TRUE(marked());
  // A kept marker would also be seen if nothing had been stored, so an independent read confirms
  // that the new count reached the pages.
  TableDef fresh;
  ASSERT_TRUE(TableDef::Read(pager.get(), 2, CodePage(), &fresh).ok());
  EXPECT_EQ(fresh.row_count, stored_rows + 2);
}

TEST(TableDefTest, RefreshOfADamagedChainFailsAndKeepsTheDefinition) {
  if (fx::FixturePath("testV1997.mdb").empty()) GTEST_SKIP() << "testV1997.mdb is absent";
  std::string bytes = fx::ReadFileBytes(fx::FixturePath("testV1997.mdb"));
  std::unique_ptr<PageFile> file;
  ASSERT_TRUE(PageFileFromBytes("refresh.mdb", bytes, &file).ok());
  Pager good(std::move(file));
  TableDef def;
  ASSERT_TRUE(TableDef::Read(&good, 2, CodePage(), &def).ok());
  const std::string before = def.Serialize();
  // Only the low byte of the next-page field is set. The field is zero in a one-page definition,
  // so it now reads as page 2, the page it stands on.
  bytes[2 * kPageSize + 4] = 2;  // the chain loops to itself
  ASSERT_TRUE(PageFileFromBytes("refresh.mdb", bytes, &file).ok());
  Pager damaged(std::move(file));
  Status s = def.Refresh(&damaged, 2, CodePage());
  EXPECT_EQ(s.number(), err::kCorrupt);
  EXPECT_NE(s.description().find("refresh.mdb"), std::string::npos) << s.description();
  // Refresh must not leave a half-parsed definition behind when it fails; the caller still holds
  // the one read through `good`.
  EXPECT_EQ(def.Serialize(), before);
}

// Writing needs an open change only for pages that differ: outside one, an
// unchanged definition writes nothing and succeeds; a changed one fails.
TEST(TableDefTest, WriteLeavesPagesThatHoldTheDefinitionAlone) {
  if (fx::FixturePath("testV1997.mdb").empty()) GTEST_SKIP() << "testV1997.mdb is absent";
  auto pager = PagerOver("testV1997.mdb");
  TableDef def;
  ASSERT_TRUE(TableDef::Read(pager.get(), 2, CodePage(), &def).ok());
  EXPECT_TRUE(def.Write(pager.get()).ok());
  // One differing field is enough to make a page differ, and no change was begun on this pager.
  ++def.row_count;
  EXPECT_EQ(def.Write(pager.get()).number(), err::kInternal);
}

}  // namespace
}  // namespace jet
