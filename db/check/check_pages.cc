// Page-level checks: data page headers, the pages of usage-map rows, and
// page owners against the global map.
#include "db/check/check_internal.h"
#include "db/page/data_page.h"

namespace jet::check_internal {

// Checks data page headers, then judges pages against what the other walks recorded in the
// Checker. CheckDataPageHeader serves the table, LVAL and map-row walks, and its result tells a
// caller whether to go on to the slots. CheckMapPages and CheckPageOwnership read the recorded
// page owners and used map rows, so they belong after the walks that claim pages and read maps;
// run earlier, they would report pages and maps not yet visited.
bool CheckDataPageHeader(Checker& c, uint32_t n, const PageBytes& page, const std::string& who,
                         const uint32_t* owner) {
  const std::string where = PageWhere(n) + " (" + who + ")";
  DataPage dp(page);
  Status s = dp.CheckHeader(where);
  if (!s.ok()) {
    c.Problem(s.description());
    return false;
  }
  // Only a failed header or a foreign owner makes the result false. The byte 1, slot count and
  // free-space problems are reported, yet the caller may still read the rows.
  bool ok = true;
  if (page[1] != 0x01) {
    c.Problem(where + ": byte 1 is " + std::to_string(page[1]) + ", not 1");
  }
  if (owner && dp.owner() != *owner) {
    c.Problem(where + ": owner field is " + std::to_string(dp.owner()) + ", expected " +
              std::to_string(*owner));
    ok = false;
  }
  // A row number is one byte and Jet stops at 255 rows per page.
  if (dp.slot_count() > 255) {
    c.Problem(where + ": " + std::to_string(dp.slot_count()) + " row slots, more than 255");
  }
  const uint16_t computed = ComputeFreeSpace(page);
  if (dp.free_space() != computed) {
    c.Problem(where + ": free-space field is " + std::to_string(dp.free_space()) +
              ", the rows leave " + std::to_string(computed));
  }
  return ok;
}

// Every live row on a page of map rows must be a map something uses; the
// pages themselves are ordinary owner-0 data pages.
void CheckMapPages(Checker& c) {
  const uint32_t zero = 0;
  for (uint32_t n = 2; n < c.page_count(); ++n) {
    if (c.OwnerOf(n) != c.map_rows_owner()) continue;
    std::shared_ptr<const PageBytes> page;
    if (!c.ReadPage(n, "usage-map rows", &page)) continue;
    if (!CheckDataPageHeader(c, n, *page, "usage-map rows", &zero)) continue;
    DataPage dp(*page);
    for (uint16_t i = 0; i < dp.slot_count() && i < 256; ++i) {
      const uint16_t flags = dp.slot(i) & (kSlotDeleted | kSlotOverflow);
      std::string_view row;
      Status s = dp.Row(i, PageWhere(n), &row);
      if (!s.ok()) {
        c.Problem(s.description());
        continue;
      }
      // Both bits together mark a deleted slot. It is skipped only after the offset test, so even
      // a deleted slot must lie within its page.
      if (flags == (kSlotDeleted | kSlotOverflow)) continue;
      const RowId id{n, static_cast<uint8_t>(i)};
      if (flags != 0) {
        c.Problem("usage-map row " + RowText(id) + ": unexpected slot flags " + Hex16(dp.slot(i)));
      } else if (!c.MapRowUsed(id.pointer())) {
        c.Problem("usage-map row " + RowText(id) +
                  ": a live map that no table, index or column uses");
      }
    }
  }
}

namespace {

std::string DescribePage(Checker& c, uint32_t n) {
  std::shared_ptr<const PageBytes> page;
  // Uses the pager directly so that an unreadable page becomes a word in the caller's message, not
  // a second problem.
  if (!c.pager()->Get(n, &page).ok()) return "unreadable";
  const PageBytes& p = *page;
  std::string text = "type " + std::to_string(p[0]);
  if (p[0] == kPageTypeData || p[0] == kPageTypeIndexNode || p[0] == kPageTypeIndexLeaf) {
    const uint32_t owner = GetU32(&p[4]);
    text += owner == kLvalOwner ? ", owner LVAL" : ", owner " + std::to_string(owner);
  }
  return text;
}

}  // namespace

void CheckPageOwnership(Checker& c, const UsageMap& global) {
  for (uint32_t n = 0; n < c.page_count(); ++n) {
    // The global map lists free pages, so a page absent from it is in use. If page 7 is listed but
    // claimed, it is owned yet free; if it is neither listed nor claimed, it is used but nothing
    // owns it.
    const bool used = !global.Contains(n);
    const OwnerId owner = c.OwnerOf(n);
    if (owner != kNoOwner && !used) {
      c.GroupedProblem(
          "the global map, owned pages marked free",
          PageWhere(n) + ": owned by " + c.OwnerName(owner) + " but marked free in the global map");
    } else if (owner == kNoOwner && used) {
      c.GroupedProblem("the global map, used pages nothing owns",
                       PageWhere(n) + ": marked used in the global map but nothing owns it (" +
                           DescribePage(c, n) + ")");
    }
  }
}

}  // namespace jet::check_internal
