// TableScan: the live rows of a table, in page and slot order, as bytes.
//
// Pages come from the table's owned-pages map. On each page, 0x8000 slots
// (deleted rows and overflow targets) are skipped and 0x4000 headers are
// followed, a bounded number of hops, to where the row's data lives, so each
// row is seen exactly once under the RowId of its header.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/pager.h"
#include "db/row_id.h"
#include "db/status.h"
#include "db/table_def.h"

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
  RowId row_id() const { return id_; }
  const RowBytes& row() const { return row_; }

 private:
  Status Start();
  Pager* pager_;
  const TableDef* def_;
  bool started_ = false;
  std::vector<uint32_t> pages_;
  size_t page_index_ = 0;
  uint32_t slot_ = 0;
  std::shared_ptr<const PageBytes> page_;
  RowId id_;
  RowBytes row_;
};

}  // namespace jet
