// Where a new row goes: a page of its owner with room, or a new page.
//
// The candidates are the pages of the free-space map (or, without one, the
// last owned page), from the highest down, a bounded number of them: pages
// that updates and deletes left room on are used again. A candidate found
// (nearly) full leaves the free-space map. When none takes the row a page is
// allocated from the global map (a freed page, else appended to the file) and
// added to the owner's owned and free-space maps. Long-value rows also take
// the slots of freed long-value rows. The caller writes the maps back.
#pragma once

#include <cstdint>
#include <string_view>

#include "db/page/pager.h"
#include "db/page/row_id.h"
#include "db/status.h"
#include "db/page/usage_map.h"

namespace jet {

struct RowHome {
  Pager* pager = nullptr;
  PageAllocator* allocator = nullptr;
  uint32_t owner = 0;            // TDEF page, or kLvalOwner
  UsageMap* owned = nullptr;     // required
  UsageMap* free_map = nullptr;  // may be null (the owner has no free-space map)
  // Long values only: the room and slots of freed ones may take new ones.
  bool reuse_freed = true;
};

// Stores `row` with slot flags `flags`; *out is where it went.
Status PlaceRow(const RowHome& home, std::string_view row, uint16_t flags, RowId* out);

// After rows on `page` shrank or went away: the page is listed as having room.
Status NoteRoom(const RowHome& home, uint32_t page);

}  // namespace jet
