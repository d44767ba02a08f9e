#include "db/page/usage_map.h"

#include <gtest/gtest.h>

#include <cstring>

#include "db/schema/catalog.h"
#include "db/page/data_page.h"
#include "db/page/header.h"
#include "db/schema/jet_file.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"

namespace jet {
namespace {

namespace fx = agg::testing;

TEST(UsageMapTest, GlobalMapOfEveryFixtureMarksStructuresInUse) {
  auto files = fx::AllFixtures();
  if (files.empty()) GTEST_SKIP() << "fixture folder " JET3_FIXTURES_DIR " is absent";
  for (const auto& name : files) {
    SCOPED_TRACE(name);
    std::unique_ptr<JetFile> f;
    FileOptions o;
    o.read_only = true;
    ASSERT_TRUE(JetFile::Open(fx::FixturePath(name), o, &f).ok());
    UsageMap global;
    ASSERT_TRUE(UsageMap::ReadGlobal(f->pager(), &global).ok());
    EXPECT_FALSE(global.is_reference());
    EXPECT_EQ(global.start_page(), 0u);
    EXPECT_FALSE(global.Contains(0));
    EXPECT_FALSE(global.Contains(1));
    EXPECT_TRUE(global.Contains(f->pager()->page_count() + 5));  // past the end: free
    for (uint32_t p : global.Pages()) EXPECT_LT(p, f->pager()->page_count());
    const Catalog* cat;
    ASSERT_TRUE(f->GetCatalog(&cat).ok());
    for (const auto& obj : cat->objects()) {
      if (!obj.is_table()) continue;
      std::unique_ptr<Table> t;
      ASSERT_TRUE(f->OpenTable(obj.name, &t).ok());
      EXPECT_FALSE(global.Contains(t->def().page)) << obj.name;
      UsageMap owned, free_map;
      ASSERT_TRUE(UsageMap::Read(f->pager(), t->def().owned_map, &owned).ok());
      ASSERT_TRUE(UsageMap::Read(f->pager(), t->def().free_map, &free_map).ok());
      for (uint32_t p : owned.Pages()) EXPECT_FALSE(global.Contains(p)) << obj.name << " " << p;
      for (uint32_t p : free_map.Pages()) EXPECT_TRUE(owned.Contains(p)) << obj.name << " " << p;
      uint32_t next = 0;
      if (owned.size() > 0) {
        ASSERT_TRUE(owned.Next(0, &next));
        EXPECT_EQ(next, owned.Pages().front());
      }
    }
  }
}

// nwind.mdb in memory (its reference maps are the ones read here).
std::unique_ptr<Pager> NwindInMemory() {
  std::unique_ptr<PageFile> file;
  EXPECT_TRUE(
      PageFileFromBytes("nwind", fx::ReadFileBytes(fx::FixturePath("nwind.mdb")), &file).ok());
  return std::make_unique<Pager>(std::move(file));
}

TEST(UsageMapTest, ReadsAReferenceMap) {
  if (fx::FixturePath("nwind.mdb").empty()) GTEST_SKIP() << "nwind.mdb is absent";
  auto pager = NwindInMemory();
  UsageMap second;
  ASSERT_TRUE(UsageMap::Read(pager.get(), (1u << 8) | 1, &second).ok());
  EXPECT_TRUE(second.is_reference());
  EXPECT_EQ(second.size(), 0u);  // its bitmap page is all zero
}

// A map read into one that held another (its buffers reused) is the map on
// the pages, nothing of the old one left; a failed read leaves it empty.
TEST(UsageMapTest, ReadingIntoAHeldMapKeepsNothingOfIt) {
  if (fx::FixturePath("nwind.mdb").empty()) GTEST_SKIP() << "nwind.mdb is absent";
  auto pager = NwindInMemory();
  const uint32_t reference = (1u << 8) | 1;
  UsageMap held;
  for (uint32_t where : {kGlobalMapPointer, reference, kGlobalMapPointer, reference}) {
    SCOPED_TRACE(where);
    if (held.where() != 0) {
      ASSERT_TRUE(held.Add(7).ok());  // an edit the next read must forget
    }
    ASSERT_TRUE(UsageMap::Read(pager.get(), where, &held).ok());
    UsageMap fresh;
    ASSERT_TRUE(UsageMap::Read(pager.get(), where, &fresh).ok());
    EXPECT_EQ(held.where(), where);
    EXPECT_EQ(held.is_reference(), fresh.is_reference());
    EXPECT_EQ(held.start_page(), fresh.start_page());
    EXPECT_EQ(held.Pages(), fresh.Pages());
    EXPECT_EQ(held.Contains(7), fresh.Contains(7));
    EXPECT_EQ(held.Contains(1u << 20), fresh.Contains(1u << 20));
  }
  Status s = UsageMap::Read(pager.get(), 0, &held);  // page 0 is no data page
  EXPECT_EQ(s.number(), err::kCorrupt);
  EXPECT_NE(s.description().find("usage map at page 0 row 0"), std::string::npos)
      << s.description();
  EXPECT_TRUE(held.Pages().empty());
}

// A small file: header, global map on page 1 (pages 0..3 used), and page 2
// holding one inline map row with a 16-byte bitmap (128 pages) from page 0.
std::unique_ptr<Pager> SmallFile(MemoryPageFile** raw) {
  std::string bytes(4 * kPageSize, '\0');
  PageBytes p0 = DatabaseHeader::NewJet3().Serialize();
  std::memcpy(bytes.data(), p0.data(), kPageSize);
  PageBytes page;
  InitDataPage(&page, 1);
  std::string global(5 + 128, '\xFF');
  global[0] = 0;
  std::memset(global.data() + 1, 0, 4);
  global[5] = static_cast<char>(0xF0);  // pages 0..3 in use
  uint16_t slot;
  EXPECT_TRUE(AddRow(&page, global, 0, &slot));
  EXPECT_TRUE(AddRow(&page, std::string("\0\0\0\0\0", 5), 0, &slot));
  std::memcpy(bytes.data() + kPageSize, page.data(), kPageSize);
  InitDataPage(&page, 0);
  std::string map(5 + 16, '\0');
  EXPECT_TRUE(AddRow(&page, map, 0, &slot));
  std::memcpy(bytes.data() + 2 * kPageSize, page.data(), kPageSize);
  auto f = std::make_unique<MemoryPageFile>("small.mdb", bytes);
  *raw = f.get();
  return std::make_unique<Pager>(std::move(f));
}

constexpr uint32_t kMapRow = 2u << 8;

UsageMap ReadBack(Pager* pager) {
  UsageMap m;
  Status s = UsageMap::Read(pager, kMapRow, &m);
  EXPECT_TRUE(s.ok()) << s.ToString();
  return m;
}

TEST(UsageMapTest, EditsWithinTheWindowMovingTheWindowAndBecomingAReference) {
  MemoryPageFile* raw;
  auto pager = SmallFile(&raw);
  ASSERT_TRUE(pager->BeginChange().ok());
  PageAllocator alloc(pager.get());
  UsageMap m = ReadBack(pager.get());
  ASSERT_TRUE(m.Add(3).ok());
  ASSERT_TRUE(m.Add(100).ok());
  ASSERT_TRUE(m.Write(pager.get(), &alloc).ok());
  UsageMap back = ReadBack(pager.get());
  EXPECT_TRUE(back.Contains(3) && back.Contains(100) && !back.Contains(4));
  EXPECT_EQ(back.start_page(), 0u);
  uint32_t last = 0;
  ASSERT_TRUE(back.Last(&last));
  EXPECT_EQ(last, 3u);  // 100 lies past the file's end, so it is not listed

  // 100 and 200 fit a 128-page window once it starts at 96.
  ASSERT_TRUE(back.Remove(3).ok());
  ASSERT_TRUE(back.Add(200).ok());
  ASSERT_TRUE(back.Write(pager.get(), &alloc).ok());
  back = ReadBack(pager.get());
  EXPECT_FALSE(back.is_reference());
  EXPECT_EQ(back.start_page(), 96u);
  EXPECT_TRUE(back.Contains(100) && back.Contains(200) && !back.Contains(3));

  // 5 and 20000 cannot share one window: the map becomes a reference map and
  // its bitmap pages are allocated in the global map.
  ASSERT_TRUE(back.Add(5).ok());
  ASSERT_TRUE(back.Add(20000).ok());
  ASSERT_TRUE(back.Write(pager.get(), &alloc).ok());
  ASSERT_TRUE(alloc.Flush().ok());
  ASSERT_TRUE(pager->Commit().ok());
  back = ReadBack(pager.get());
  EXPECT_TRUE(back.is_reference());
  for (uint32_t p : {5u, 100u, 200u, 20000u}) EXPECT_TRUE(back.Contains(p)) << p;
  EXPECT_FALSE(back.Contains(6));
  EXPECT_EQ(pager->page_count(), 6u);  // two bitmap pages, for segments 0 and 1
  UsageMap global;
  ASSERT_TRUE(UsageMap::ReadGlobal(pager.get(), &global).ok());
  EXPECT_FALSE(global.Contains(4));
  EXPECT_FALSE(global.Contains(5));
  EXPECT_TRUE(global.Contains(6));
}

// A small file grown by 1,100 pages (to page 1103) in one change, then
// `freed` given back; its global map as read again.
void GrowAndFree(std::initializer_list<uint32_t> freed, UsageMap* global) {
  MemoryPageFile* raw;
  auto pager = SmallFile(&raw);
  ASSERT_TRUE(pager->BeginChange().ok());
  PageAllocator alloc(pager.get());
  uint32_t n = 0;
  PageBytes* page;
  for (int i = 0; i < 1100; ++i) ASSERT_TRUE(alloc.Allocate(&n, &page).ok());
  EXPECT_EQ(n, 1103u);
  for (uint32_t p : freed) ASSERT_TRUE(alloc.Free(p).ok());
  ASSERT_TRUE(alloc.Flush().ok());
  ASSERT_TRUE(pager->Commit().ok());
  ASSERT_TRUE(UsageMap::ReadGlobal(pager.get(), global).ok());
}

TEST(UsageMapTest, GlobalMapGrowsWhenTheFileOutgrowsIt) {
  UsageMap global;
  ASSERT_NO_FATAL_FAILURE(GrowAndFree({50}, &global));
  for (uint32_t p = 0; p <= 1103; ++p) EXPECT_EQ(global.Contains(p), p == 50) << p;
  EXPECT_TRUE(global.Contains(1104));
  EXPECT_TRUE(global.Contains(5000));
}

// Next and Previous agree with Contains from every starting point, at the
// edges of bytes and words, and never list a page past the file's end.
TEST(UsageMapTest, NextAndPreviousFindTheNearestPageFromEveryStart) {
  UsageMap global;
  ASSERT_NO_FATAL_FAILURE(
      GrowAndFree({7u, 8u, 63u, 64u, 65u, 127u, 128u, 500u, 1000u, 1001u, 1007u, 1103u}, &global));
  const uint32_t pages = 1104;  // 0 to 1103
  for (uint32_t from = 0; from <= pages + 70; ++from) {
    uint32_t want = from;
    while (want < pages && !global.Contains(want)) ++want;
    uint32_t got = 0;
    const bool found = global.Next(from, &got);
    EXPECT_EQ(found, want < pages) << from;
    if (found && want < pages) {
      EXPECT_EQ(got, want) << from;
    }

    int64_t below = std::min<int64_t>(from, pages) - 1;
    while (below >= 0 && !global.Contains(static_cast<uint32_t>(below))) --below;
    const bool before = global.Previous(from, &got);
    EXPECT_EQ(before, below >= 0) << from;
    if (before && below >= 0) {
      EXPECT_EQ(got, static_cast<uint32_t>(below)) << from;
    }
  }
}

TEST(UsageMapTest, GlobalMapMovesToBitmapPagesWhenPageOneIsFull) {
  MemoryPageFile* raw;
  auto pager = SmallFile(&raw);
  ASSERT_TRUE(pager->BeginChange().ok());
  PageAllocator alloc(pager.get());
  uint32_t n = 0;
  PageBytes* page;
  for (int i = 0; i < 20000; ++i) {  // about 15,900 pages fit an inline map on page 1
    ASSERT_TRUE(alloc.Allocate(&n, &page).ok());
    page->fill(0);
  }
  ASSERT_TRUE(alloc.Flush().ok());
  ASSERT_TRUE(pager->Commit().ok());
  UsageMap global;
  ASSERT_TRUE(UsageMap::ReadGlobal(pager.get(), &global).ok());
  EXPECT_TRUE(global.is_reference());
  // Every page is in use (the bitmap pages too), and pages past the end are free.
  const uint32_t count = pager->page_count();
  EXPECT_EQ(count, 20004u + 2u);
  uint32_t free_page = 0;
  EXPECT_FALSE(global.Next(0, &free_page)) << free_page;
  EXPECT_TRUE(global.Contains(count));
  EXPECT_TRUE(global.Contains(count + 100000));
}

// A reference map's pointers after its last nonzero one are not read; any
// nonzero byte of a whole pointer counts (none of these points at a bitmap
// page, so reading fails exactly when the pointer is taken), and a partial
// pointer at the row's end is no pointer.
TEST(UsageMapTest, ReferenceMapPointersInUseEndAtTheLastNonzeroByte) {
  struct Case {
    size_t length;  // of the row
    size_t at;      // byte set to 1 (0: none)
    bool ok;
  } cases[] = {{133, 0, true}, {130, 129, true}, {131, 130, true}};
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (size_t at = 1; at < 133; ++at) all.push_back({133, at, false});
  for (size_t at = 1; at < 129; ++at) all.push_back({130, at, false});
  for (const Case& c : all) {
    MemoryPageFile* raw;
    auto pager = SmallFile(&raw);
    ASSERT_TRUE(pager->BeginChange().ok());
    PageBytes* page = nullptr;
    ASSERT_TRUE(pager->GetMutable(2, &page).ok());
    std::string row(c.length, '\0');
    row[0] = 1;
    if (c.at != 0) row[c.at] = 1;
    ASSERT_TRUE(ReplaceRow(page, 0, row, 0));
    UsageMap m;
    EXPECT_EQ(UsageMap::Read(pager.get(), kMapRow, &m).ok(), c.ok) << c.length << " " << c.at;
    pager->Rollback();
  }
}

TEST(UsageMapTest, DamagedMapsAreClearErrors) {
  MemoryPageFile* raw;
  auto pager = SmallFile(&raw);
  struct Case {
    const char* what;
    uint32_t where;
  } cases[] = {{"row that does not exist", (2u << 8) | 7},
               {"page past the end", 99u << 8},
               {"page that is not a data page", 0u << 8}};
  for (const auto& c : cases) {
    UsageMap m;
    Status s = UsageMap::Read(pager.get(), c.where, &m);
    EXPECT_EQ(s.number(), err::kCorrupt) << c.what;
    EXPECT_NE(s.description().find("small.mdb"), std::string::npos) << s.description();
  }
}

}  // namespace
}  // namespace jet
