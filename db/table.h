// Table: one table's rows, read by scan or by RowId, and row-level writes.
//
// Values are indexed like def().columns. Writes run inside the pager's open
// change (the caller begins and commits it, so index upkeep can join the same
// change) and maintain data pages, the table's owned and free-space maps,
// long values, the global map and the TDEF row count / last AutoNumber. They
// do not touch indexes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/codepage.h"
#include "db/pager.h"
#include "db/row.h"
#include "db/row_id.h"
#include "db/status.h"
#include "db/table_def.h"
#include "db/usage_map.h"
#include "db/variant.h"

namespace jet {

class Table {
 public:
  // The table whose TDEF is at `tdef_page`; `name` is for messages.
  static Status Open(Pager* pager, const CodePage& code_page, uint32_t tdef_page,
                     std::string name, std::unique_ptr<Table>* out);

  const std::string& name() const { return name_; }
  const TableDef& def() const { return def_; }
  TableDef* mutable_def() { return &def_; }
  uint32_t RowCount() const { return def_.row_count; }
  Pager* pager() const { return pager_; }
  const CodePage& code_page() const { return code_page_; }
  // Re-reads the TDEF (after another change, or at the start of one).
  Status Reload();

  // Live rows in page and slot order. Each row is seen once: 0x8000 slots are
  // skipped and 0x4000 headers are followed (bounded) to their data. Values
  // decode lazily, per column.
  class Cursor {
   public:
    // Moves to the next live row; *has_row false at the end.
    Status Next(bool* has_row);
    RowId row_id() const { return row_id_; }
    // The raw columns of the current row (valid until Next).
    const std::vector<RawValue>& raw() const { return raw_; }
    Status Value(size_t column, Variant* out) const;
    Status Values(std::vector<Variant>* out) const;

   private:
    friend class Table;
    explicit Cursor(const Table* table) : table_(table) {}
    Status LoadPages();
    const Table* table_;
    std::vector<uint32_t> pages_;
    size_t page_index_ = 0;
    int slot_ = -1;
    std::shared_ptr<const PageBytes> page_;
    std::shared_ptr<const PageBytes> data_page_;  // where the current row's bytes are
    bool loaded_ = false;
    RowId row_id_;
    std::vector<RawValue> raw_;
  };
  std::unique_ptr<Cursor> NewCursor() const;

  // The live row at `id` (an overflow header is followed); err::kNoCurrentRecord
  // when the slot is deleted, err::kCorrupt when `id` is outside the table.
  Status ReadRow(RowId id, std::vector<Variant>* values) const;
  Status ReadRawRow(RowId id, std::shared_ptr<const PageBytes>* page,
                    std::vector<RawValue>* raw) const;

  // Row writes (pager->in_change() required). Values must have the columns'
  // types (Null allowed). An AutoNumber column given Null gets the next number.
  Status InsertRow(const std::vector<Variant>& values, RowId* out);
  Status DeleteRow(RowId id);
  Status UpdateRow(RowId id, const std::vector<Variant>& values);

 private:
  Table(Pager* pager, const CodePage& code_page, std::string name)
      : pager_(pager), code_page_(code_page), name_(std::move(name)) {}
  std::string Where(RowId id) const;
  Status Locate(RowId id, std::shared_ptr<const PageBytes>* page, std::string_view* row,
                RowId* data_at) const;

  Pager* pager_;
  CodePage code_page_;
  std::string name_;
  TableDef def_;
};

}  // namespace jet
