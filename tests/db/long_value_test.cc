/*
 * Builds long values of chosen sizes in a database loaded from fixture bytes, reads them back,
 * frees them, and finally checks the owner of the pages the column's usage map lists. A second
 * test hands ReadLongValue headers made by hand and expects kCorrupt for each. Write and free run
 * in separate pager changes, and the field bytes that the write returns are what ties the steps
 * together.
 */
#include "db/record/long_value.h"

#include <gtest/gtest.h>

#include "db/page/data_page.h"
#include "db/schema/jet_file.h"
#include "db/page/usage_map.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"

namespace jet {
namespace {

namespace fx = agg::testing;

// Length and kind share the first 32-bit word, the pointer follows at byte 4, and the rest of the
// header stays zero. `data` is appended as given, so the stated length may disagree with it.
std::string Field(uint32_t length_and_kind, uint32_t pointer, std::string_view data = {}) {
  std::string f(kLongValueHeaderSize, '\0');
  PutU32(reinterpret_cast<uint8_t*>(f.data()), length_and_kind);
  PutU32(reinterpret_cast<uint8_t*>(f.data()) + 4, pointer);
  f.append(data);
  return f;
}

// Long values of every size written into a copy of nwind and read back, then
// freed; each lands in the storage kind its size calls for.
TEST(LongValueTest, WritesEachSizeInItsKindAndFreesIt) {
  std::string path = fx::FixturePath("nwind.mdb");
  if (path.empty()) GTEST_SKIP() << "nwind.mdb is absent";
  std::unique_ptr<PageFile> file;
  ASSERT_TRUE(PageFileFromBytes("nwind.mdb", fx::ReadFileBytes(path), &file).ok());
  std::unique_ptr<JetFile> f;
  ASSERT_TRUE(JetFile::Open(std::move(file), &f).ok());
  std::unique_ptr<Table> t;
  ASSERT_TRUE(f->OpenTable("Employees", &t).ok());
  const ColumnDef& notes = t->def().columns[t->def().FindColumn("Notes")];
  const LongValueMaps* maps = t->def().FindLongValueMaps(notes.number);
  ASSERT_NE(maps, nullptr);
  Pager* pager = f->pager();
  // The sizes sit on both sides of each limit: 32 bytes is the last inline size, 2032 the last
  // that goes into a single row, and from 2033 on the kind bits are 0, which means a chain.
  struct Case {
    size_t size;
    uint32_t kind;
  } cases[] = {{0, kLongValueInline},
               {32, kLongValueInline},
               {33, kLongValueSingle},
               {2032, kLongValueSingle},
               {2033, 0},
               {70000, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string data(c.size, ' ');
    // 31 is odd, so the pattern repeats only after 256 bytes; a piece read back at the wrong
    // offset shows up unless it moved by a multiple of 256.
    for (size_t i = 0; i < c.size; ++i) data[i] = static_cast<char>(i * 31 + 7);
    ASSERT_TRUE(pager->BeginChange().ok());
    PageAllocator alloc(pager);
    LongValueWriter w{pager, &alloc, maps};
    std::string field;
    ASSERT_TRUE(WriteLongValue(w, data, &field).ok());
    ASSERT_TRUE(alloc.Flush().ok());
    ASSERT_TRUE(pager->Commit().ok());
    EXPECT_EQ(GetU32(reinterpret_cast<const uint8_t*>(field.data())) & ~kLongValueLengthMask,
              c.kind);
    std::string back;
    ASSERT_TRUE(ReadLongValue(pager, field, &back).ok());
    EXPECT_EQ(back, data);
    uint32_t length = 0;
    ASSERT_TRUE(LongValueLength(field, &length).ok());
    EXPECT_EQ(length, c.size);

    ASSERT_TRUE(pager->BeginChange().ok());
    PageAllocator alloc2(pager);
    LongValueWriter w2{pager, &alloc2, maps};
    ASSERT_TRUE(FreeLongValue(w2, field).ok());
    ASSERT_TRUE(pager->Commit().ok());
    if (c.kind != kLongValueInline) {
      EXPECT_EQ(ReadLongValue(pager, field, &back).number(), err::kCorrupt);  // its rows are gone
    }
  }
  UsageMap owned;
  ASSERT_TRUE(UsageMap::Read(pager, maps->owned_map, &owned).ok());
  for (uint32_t p : owned.Pages()) {
    std::shared_ptr<const PageBytes> page;
    ASSERT_TRUE(pager->Get(p, &page).ok());
    EXPECT_EQ(DataPage(*page).owner(), kLvalOwner) << p;
  }
}

TEST(LongValueTest, MalformedHeadersAreErrors) {
  // Three zero-filled pages: page 2 exists but is no long-value page, and page 99 lies past the
  // end. A pointer keeps the page above its low 8 bits, so 2u << 8 is page 2, row 0.
  std::string bytes(3 * kPageSize, '\0');
  std::unique_ptr<PageFile> file;
  ASSERT_TRUE(PageFileFromBytes("lv.mdb", bytes, &file).ok());
  Pager pager(std::move(file));
  struct Case {
    const char* what;
    std::string field;
  } cases[] = {
      {"header cut short", std::string(5, '\0')},
      {"inline longer than the row", Field(kLongValueInline | 10, 0, "abc")},
      {"pointer outside the file", Field(kLongValueSingle | 40, 99u << 8)},
      {"pointer to page 0", Field(kLongValueSingle | 40, 0)},
      {"pointer to a page that is not a long-value page", Field(kLongValueSingle | 40, 2u << 8)},
      {"chain longer than the file", Field(0x3FFFFFFF, 2u << 8)},
      {"unknown storage kind", Field(0xC0000000u | 4, 2u << 8)},
  };
  for (const auto& c : cases) {
    std::string out;
    Status s = ReadLongValue(&pager, c.field, &out);
    EXPECT_EQ(s.number(), err::kCorrupt) << c.what;
  }
}

}  // namespace
}  // namespace jet
