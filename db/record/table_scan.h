// TableScan: the live rows of a table, in page and slot order, as bytes.
//
// Pages come from the table's owned-pages map. On each page, 0x8000 slots
// (deleted rows and overflow targets) are skipped and 0x4000 headers are
// followed, a bounded number of hops, to where the row's data lives, so each
// row is seen exactly once under the RowId of its header. The table's pages
// are read ahead, those within a span of the file in one call, and let go
// once passed (see Pager::ReadAhead).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/page/data_page.h"
#include "db/page/pager.h"
#include "db/page/row_id.h"
#include "db/status.h"
#include "db/record/table_def.h"

namespace jet {

// Where a row's bytes are: the page holding them (kept alive) and the bytes.
struct RowBytes {
  std::shared_ptr<const PageBytes> page;
  std::string_view bytes;
  RowId data_at;  // the slot holding the bytes (differs from the id after relocation)
};

// The live row `id` of the table defined by `def`. *found is false when the
// slot is deleted; err::kCorrupt when `id` is not a row of this table.
Status LocateRow(Pager* pager, const TableDef& def, RowId id, RowBytes* out, bool* found);

class TableScan {
 public:
  TableScan(Pager* pager, const TableDef* def) : pager_(pager), def_(def) {}

  // Moves to the next live row; *has_row false at the end.
  Status Next(bool* has_row);
  // Takes the page under way again from the pager (after another user
  // wrote), going on at the same slot.
  Status Reload();
  // The same step when it stays on the page of the row before and the row
  // is sound and in place there (most rows of a scan): true with its bytes,
  // without a Status. False leaves the step to Next (a new page, a relocated
  // row, a damaged slot, the end), having skipped only deleted slots and
  // the rows `refuse(bytes)` is true for: a scan testing each row in place
  // pays only the test for the rows it passes over.
  template <typename Refuse>
  [[nodiscard]] bool NextInPlaceNotRefused(Refuse refuse, std::string_view* bytes) {
    if (page_ == nullptr || row_.page.get() != page_.get()) return false;
    DataPage dp(*page_);
    const uint32_t slots = std::min<uint32_t>(dp.slot_count(), 256);
    while (true) {
      while (slot_ < slots && (dp.slot(static_cast<uint16_t>(slot_)) & kSlotDeleted)) ++slot_;
      if (slot_ >= slots || (dp.slot(static_cast<uint16_t>(slot_)) & kSlotOverflow)) return false;
      const uint16_t row = static_cast<uint16_t>(slot_);
      if (!dp.RowIfSound(row, bytes)) return false;
      ++slot_;
      if (refuse(*bytes)) continue;
      id_ = RowId{pages_[page_index_], static_cast<uint8_t>(row)};
      row_.bytes = *bytes;
      row_.data_at = id_;
      return true;
    }
  }
  RowId row_id() const { return id_; }
  const RowBytes& row() const { return row_; }

 private:
  Status Start();
  // The page at pages_[page_index_], read ahead with the pages after it.
  Status TakePage();
  // Done with the page under way: on to the next.
  void PassPage();
  Pager* pager_;
  const TableDef* def_;
  bool started_ = false;
  std::vector<uint32_t> pages_;
  size_t page_index_ = 0;
  // pages_[ahead_from_ ..] up to ahead_end_ were read ahead; bit i of
  // ahead_read_: pages_[ahead_from_ + i] was read for it.
  size_t ahead_from_ = 0;
  size_t ahead_end_ = 0;
  uint64_t ahead_read_ = 0;
  uint32_t slot_ = 0;
  std::shared_ptr<const PageBytes> page_;
  RowId id_;
  RowBytes row_;
};

}  // namespace jet
