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
#include "db/record/long_value.h"
#include "db/page/pager.h"
#include "db/record/row.h"
#include "db/page/row_id.h"
#include "db/status.h"
#include "db/record/table_def.h"
#include "db/record/table_scan.h"
#include "db/page/usage_map.h"
#include "db/variant.h"

namespace jet {

// Where a table's definition is kept between the Tables opened on it (see
// JetFile::OpenTable): lent to one Table at a time, which gives it back, as
// it then is, when it goes. Whoever takes it refreshes it first.
struct TableDefHome {
  TableDef def;
  bool lent = false;
};

class Table {
 public:
  // The table whose TDEF is at `tdef_page`; `name` is for messages.
  static Status Open(Pager* pager, const CodePage& code_page, uint32_t tdef_page, std::string name,
                     std::unique_ptr<Table>* out);
  // The table of the definition in `home`, refreshed just now (see
  // TableDef::Refresh) and not lent: this Table borrows it.
  static Status Open(Pager* pager, const CodePage& code_page, std::shared_ptr<TableDefHome> home,
                     std::string name, std::unique_ptr<Table>* out);
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  const std::string& name() const { return name_; }
  const TableDef& def() const { return def_; }
  TableDef* mutable_def() { return &def_; }
  uint32_t RowCount() const { return def_.row_count; }
  Pager* pager() const { return pager_; }
  const CodePage& code_page() const { return code_page_; }
  // Re-reads the TDEF (after another change, or at the start of one); it is
  // parsed again only when it differs from def() (TableDef::Refresh).
  Status Reload();

  // Live rows in page and slot order. Each row is seen once: 0x8000 slots are
  // skipped and 0x4000 headers are followed (bounded) to their data. Values
  // decode lazily, per column.
  class Cursor {
   public:
    // Moves to the next live row; *has_row false at the end.
    Status Next(bool* has_row);
    RowId row_id() const { return scan_.row_id(); }
    // The raw columns of the current row (valid until Next).
    const std::vector<RawValue>& raw() const { return raw_; }
    Status Value(size_t column, Variant* out) const;
    Status Values(std::vector<Variant>* out) const;

   private:
    friend class Table;
    explicit Cursor(const Table* table) : table_(table), scan_(table->pager_, &table->def_) {}
    const Table* table_;
    TableScan scan_;
    std::vector<RawValue> raw_;
  };
  std::unique_ptr<Cursor> NewCursor() const;

  // The live row at `id` (an overflow header is followed); err::kNoCurrentRecord
  // when the slot is deleted, err::kCorrupt when `id` is outside the table.
  Status ReadRow(RowId id, std::vector<Variant>* values) const;
  // The same, undecoded: `bytes` keeps the row's page alive for `raw`.
  Status ReadRawRow(RowId id, RowBytes* bytes, std::vector<RawValue>* raw) const;
  // The same, uncracked.
  Status LocateLiveRow(RowId id, RowBytes* bytes) const;
  // "'file' table 'name' row page:row", for messages.
  std::string Where(RowId id) const;
  // One column of a cracked row of this table (def().columns[column]).
  Status Decode(size_t column, const RawValue& raw, Variant* out) const {
    return DecodeValue(def_.columns[column], raw, Context(), out);
  }

  // Row writes (pager->in_change() required; the TDEF as this object holds it
  // is the one written, so Reload at the start of the change). Values must
  // have the columns' types (Null allowed). An AutoNumber column given Null
  // gets the next number. Update rewrites the row in place when it fits its
  // page, else moves it and leaves a forwarding header under the same RowId;
  // unchanged Memo/OLE values stay where they are.
  Status InsertRow(const std::vector<Variant>& values, RowId* out);
  Status DeleteRow(RowId id);
  Status UpdateRow(RowId id, const std::vector<Variant>& values);
  // InsertRow without storing the TDEF, for a caller that changes the
  // definition again in the same change (an index's key count) and then
  // stores it once with WriteDefinition, before the change commits.
  // *stored gets the row's values as ReadRow(*out) would read them back,
  // decoded from the bytes just stored.
  Status InsertRowLeavingDefinition(const std::vector<Variant>& values, RowId* out,
                                    std::vector<Variant>* stored);
  // Stores def() in its TDEF pages (inside the pager's open change).
  Status WriteDefinition();

 private:
  Table(Pager* pager, const CodePage& code_page, std::string name);
  struct WriteContext;
  Status Named(Status s) const;
  Status Crack(RowId id, std::string_view bytes, std::vector<RawValue>* raw) const;
  Status DoInsert(const std::vector<Variant>& values, RowId* out, bool store_definition,
                  std::vector<Variant>* stored);
  Status DecodeRow(RowId id, std::string_view bytes, std::vector<Variant>* values) const;
  Status DoDelete(RowId id);
  Status DoUpdate(RowId id, const std::vector<Variant>& values);
  DecodeContext Context() const { return DecodeContext{pager_, &code_page_}; }
  Status CheckArity(const std::vector<Variant>& values) const;
  Status BeginWrite(WriteContext** out);
  Status EndWrite(WriteContext* w, bool store_definition = true);
  LongValueWriter LongValues(WriteContext* w, const ColumnDef& col) const;
  Status EncodeColumn(WriteContext* w, size_t i, const Variant& value, PackValue* out);
  const Variant& Numbered(size_t i, const Variant& v, bool fill_nulls, Variant* scratch);
  Status LocateForWrite(RowId id, RowId* data_at, std::string* bytes) const;
  Status RemoveSlot(WriteContext* w, RowId at);
  Status StoreUpdatedRow(WriteContext* w, RowId id, RowId data_at, size_t old_size,
                         const std::string& row);

  Pager* pager_;
  CodePage code_page_;
  std::string name_;
  TableDef def_;
  std::shared_ptr<TableDefHome> home_;   // where def_ goes back to, if borrowed
  std::unique_ptr<WriteContext> write_;  // of the last row write, reused by the next
};

}  // namespace jet
