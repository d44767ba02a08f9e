#include "db/record/row_placement.h"

#include "db/page/data_page.h"

namespace jet {
namespace {

// Pages of the free-space map tried below the last one before a page is
// allocated: enough to find the pages a few updates freed, few enough that an
// insert into a table whose listed pages are nearly full stays cheap.
constexpr int kEarlierCandidates = 16;

// A listed page with less room than this takes no row worth another read:
// it leaves the free-space map when a row does not fit.
constexpr uint16_t kUsefulRoom = 64;

enum class Fit { kPlaced, kNoRoom, kFull };

// Long-value rows are referred to only by the row that owns them, so the slot
// of a freed one can take a new one (when the home allows reuse); a table's
// row numbers are never reused.
bool ReusesSlots(const RowHome& home) { return home.owner == kLvalOwner && home.reuse_freed; }

// Whether `row` can go on the page by its free space and slot count alone.
bool HasRoom(const RowHome& home, const PageBytes& page, size_t row_size) {
  const uint16_t room = ComputeFreeSpace(page);
  // A reused slot needs no new slot entry; AddRowInFreedSlot has the last word.
  if (ReusesSlots(home)) return room >= row_size;
  return room >= row_size + 2 && DataPage(page).slot_count() < 255;
}

Status TryPage(const RowHome& home, uint32_t n, std::string_view row, uint16_t flags, RowId* out,
               Fit* fit) {
  *fit = Fit::kFull;
  std::shared_ptr<const PageBytes> page;
  JET_RETURN_IF_ERROR(home.pager->Get(n, &page));
  DataPage dp(*page);
  if (dp.type() != kPageTypeData || dp.owner() != home.owner) return Status::OK();
  if (ComputeFreeSpace(*page) >= kUsefulRoom) *fit = Fit::kNoRoom;
  if (!HasRoom(home, *page, row.size())) return Status::OK();
  PageBytes* m = nullptr;
  JET_RETURN_IF_ERROR(home.pager->GetMutable(n, &m));
  uint16_t slot = 0;
  const bool added = ReusesSlots(home) ? AddRowInFreedSlot(m, row, flags, &slot)
                                       : AddRow(m, row, flags, &slot);
  if (!added) return Status::OK();
  *out = RowId{n, static_cast<uint8_t>(slot)};
  *fit = Fit::kPlaced;
  return Status::OK();
}

// The listed pages from the highest down, as far as kEarlierCandidates
// below it; a page found full leaves the list.
Status PlaceOnListedPage(const RowHome& home, std::string_view row, uint16_t flags, RowId* out,
                         bool* placed) {
  *placed = false;
  UsageMap* free_map = home.free_map;
  const UsageMap* list = free_map != nullptr ? free_map : home.owned;
  uint32_t candidate = UINT32_MAX;
  const bool long_value = home.owner == kLvalOwner;
  const int earlier = !long_value || home.reuse_freed ? kEarlierCandidates : 0;
  for (int tried = 0; tried <= earlier; ++tried) {
    if (!list->Previous(candidate, &candidate)) return Status::OK();
    Fit fit = Fit::kFull;
    JET_RETURN_IF_ERROR(TryPage(home, candidate, row, flags, out, &fit));
    if (fit == Fit::kPlaced) {
      *placed = true;
      return Status::OK();
    }
    // Without a free-space map only the last owned page is a candidate.
    if (free_map == nullptr) return Status::OK();
    if (fit == Fit::kFull || tried == 0) JET_RETURN_IF_ERROR(free_map->Remove(candidate));
  }
  return Status::OK();
}

}  // namespace

Status PlaceRow(const RowHome& home, std::string_view row, uint16_t flags, RowId* out) {
  if (row.size() + 2 > kPageSize - kDataPageHeaderSize) {
    return Status::Error(err::kInvalidArgument, "Record is too large.");
  }
  bool placed = false;
  JET_RETURN_IF_ERROR(PlaceOnListedPage(home, row, flags, out, &placed));
  if (placed) return Status::OK();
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
