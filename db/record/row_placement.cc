/*
 * Puts a row on the last page of the free map, or of the owned map when there is no free map, and
 * otherwise on a newly allocated page that it enters in the maps. A page that refuses a row leaves
 * the free map until NoteRoom adds it back.
 */
#include "db/record/row_placement.h"

#include "db/page/data_page.h"

namespace jet {
namespace {

Status TryPage(const RowHome& home, uint32_t n, std::string_view row, uint16_t flags, RowId* out,
               bool* placed) {
  *placed = false;
  std::shared_ptr<const PageBytes> page;
  JET_RETURN_IF_ERROR(home.pager->Get(n, &page));
  DataPage dp(*page);
  if (dp.type() != kPageTypeData || dp.owner() != home.owner) return Status::OK();
  // The 2 extra bytes are the row's slot entry; slot numbers must also fit RowId's uint8_t.
  if (ComputeFreeSpace(*page) < row.size() + 2 || dp.slot_count() >= 255) return Status::OK();
  PageBytes* m = nullptr;
  // Asked for only after the read-only checks, so a refused page is not opened for change.
  JET_RETURN_IF_ERROR(home.pager->GetMutable(n, &m));
  uint16_t slot = 0;
  if (!AddRow(m, row, flags, &slot)) return Status::OK();
  *out = RowId{n, static_cast<uint8_t>(slot)};
  *placed = true;
  return Status::OK();
}

}  // namespace

Status PlaceRow(const RowHome& home, std::string_view row, uint16_t flags, RowId* out) {
  if (row.size() + 2 > kPageSize - kDataPageHeaderSize) {
    return Status::Error(err::kInvalidArgument, "Record is too large.");
  }
  uint32_t candidate = 0;
  const UsageMap* list = home.free_map != nullptr ? home.free_map : home.owned;
  if (list->Last(&candidate)) {
    bool placed = false;
    JET_RETURN_IF_ERROR(TryPage(home, candidate, row, flags, out, &placed));
    if (placed) return Status::OK();
    // Dropped even if a smaller row would fit, so the next call tries another page.
    if (home.free_map != nullptr) JET_RETURN_IF_ERROR(home.free_map->Remove(candidate));
  }
  uint32_t n = 0;
  PageBytes* page = nullptr;
  JET_RETURN_IF_ERROR(home.allocator->Allocate(&n, &page));
  InitDataPage(page, home.owner);
  uint16_t slot = 0;
  if (!AddRow(page, row, flags, &slot))
    return Status::Error(err::kInternal, "a row of " + std::to_string(row.size()) +
                                             " bytes does not fit on an empty page");
  JET_RETURN_IF_ERROR(home.owned->Add(n));
  if (home.free_map != nullptr) JET_RETURN_IF_ERROR(home.free_map->Add(n));
  *out = RowId{n, static_cast<uint8_t>(slot)};
  return Status::OK();
}

Status NoteRoom(const RowHome& home, uint32_t page) {
  if (home.free_map == nullptr || home.free_map->Contains(page)) return Status::OK();
  return home.free_map->Add(page);
}

}  // namespace jet
