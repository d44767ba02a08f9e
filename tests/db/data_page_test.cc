// Row deletes on a data page: a live row's slot becomes a deleted, empty one;
// a slot that is not on the page, or whose offsets are damaged, is refused
// and the page left as it was.
#include "db/page/data_page.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace jet {
namespace {

// A data page of table 7 holding rows "first" (slot 0) and "second" (slot 1).
PageBytes TwoRowPage() {
  PageBytes page{};
  InitDataPage(&page, 7);
  uint16_t slot = 0;
  EXPECT_TRUE(AddRow(&page, "first", 0, &slot));
  EXPECT_TRUE(AddRow(&page, "second", 0, &slot));
  return page;
}

TEST(DataPageTest, DeletingALiveRowEmptiesItsSlot) {
  PageBytes page = TwoRowPage();
  const uint16_t free_before = DataPage(page).free_space();
  ASSERT_TRUE(DeleteRowBytes(&page, 0));
  const DataPage dp(page);
  EXPECT_EQ(dp.slot(0), kSlotDeleted | kSlotOverflow | (dp.slot(0) & kSlotOffsetMask));
  EXPECT_EQ(dp.free_space(), free_before + 5);
  std::string_view row;
  ASSERT_TRUE(dp.Row(1, "page", &row).ok());
  EXPECT_EQ(row, "second");
}

TEST(DataPageTest, DeletesOfSlotsNotOnThePageAreRefused) {
  const struct {
    const char* what;
    uint16_t slot;
    std::function<void(PageBytes*)> damage;
  } cases[] = {
      {"slot past the slot count", 2, [](PageBytes*) {}},
      {"slot offset past the page", 0,
       [](PageBytes* p) { PutU16(p->data() + kDataPageHeaderSize, 0x1FFF); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PageBytes page = TwoRowPage();
    c.damage(&page);
    const PageBytes before = page;
    EXPECT_FALSE(DeleteRowBytes(&page, c.slot));
    EXPECT_EQ(page, before);
  }
}

}  // namespace
}  // namespace jet
