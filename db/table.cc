/*
 * Opens a table from its definition page and reads its rows, by cursor or by RowId. Both routes
 * first split the row's bytes into raw columns with CrackRow, then turn those into Variants with
 * DecodeValue, using the column definitions held in def_. A cursor keeps the raw columns of its
 * current row, and an empty set stands for no current row.
 */
#include "db/table.h"

namespace jet {

Status Table::Open(Pager* pager, const CodePage& code_page, uint32_t tdef_page, std::string name,
                   std::unique_ptr<Table>* out) {
  std::unique_ptr<Table> t(new Table(pager, code_page, std::move(name)));
  // Reload takes the page number from def_, so it must be set first. *out is assigned only once
  // the definition has been read.
  t->def_.page = tdef_page;
  JET_RETURN_IF_ERROR(t->Reload());
  *out = std::move(t);
  return Status::OK();
}

Status Table::Reload() {
  uint32_t page = def_.page;
  return TableDef::Read(pager_, page, code_page_, &def_);
}

std::string Table::Where(RowId id) const {
  return "'" + pager_->name() + "' table '" + name_ + "' row " + std::to_string(id.page) + ":" +
         std::to_string(id.row);
}

Status Table::Cursor::Next(bool* has_row) {
  JET_RETURN_IF_ERROR(scan_.Next(has_row));
  if (!*has_row) {
    // Clearing the columns makes Value fail after the end instead of returning data from the last
    // row.
    raw_.clear();
    return Status::OK();
  }
  return CrackRow(table_->def_, scan_.row().bytes, table_->Where(scan_.row_id()), &raw_);
}

// Before the first Next and after the end raw_ is empty, so the bounds check also catches a
// missing row.
Status Table::Cursor::Value(size_t column, Variant* out) const {
  if (column >= raw_.size()) {
    return Status::Error(err::kNoCurrentRecord, "No current record.");
  }
  return DecodeValue(table_->def_.columns[column], raw_[column], table_->Context(), out);
}

// With no current row this succeeds and leaves *out empty, unlike Value.
Status Table::Cursor::Values(std::vector<Variant>* out) const {
  out->resize(raw_.size());
  for (size_t i = 0; i < raw_.size(); ++i) JET_RETURN_IF_ERROR(Value(i, &(*out)[i]));
  return Status::OK();
}

// The cursor keeps a plain pointer to this table, which must outlive it.
std::unique_ptr<Table::Cursor> Table::NewCursor() const {
  return std::unique_ptr<Cursor>(new Cursor(this));
}

Status Table::ReadRawRow(RowId id, RowBytes* bytes, std::vector<RawValue>* raw) const {
  bool found = false;
  JET_RETURN_IF_ERROR(LocateRow(pager_, def_, id, bytes, &found));
  // A deleted slot comes back as a successful lookup with found false, so it needs its own error.
  if (!found) return Status::Error(err::kNoCurrentRecord, "No current record: " + Where(id) + " is deleted.");
  return CrackRow(def_, bytes->bytes, Where(id), raw);
}

Status Table::ReadRow(RowId id, std::vector<Variant>* values) const {
  RowBytes bytes;
  std::vector<RawValue> raw;
  JET_RETURN_IF_ERROR(ReadRawRow(id, &bytes, &raw));
  values->resize(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    JET_RETURN_IF_ERROR(DecodeValue(def_.columns[i], raw[i], Context(), &(*values)[i]));
  }
  return Status::OK();
}

Status Table::InsertRow(const std::vector<Variant>& values, RowId* out) {
  (void)values;
  (void)out;
  return Status::Error(err::kNotSupported, "Adding rows is not available yet.");
}

Status Table::DeleteRow(RowId id) {
  (void)id;
  return Status::Error(err::kNotSupported, "Deleting rows is not available yet.");
}

Status Table::UpdateRow(RowId id, const std::vector<Variant>& values) {
  (void)id;
  (void)values;
  return Status::Error(err::kNotSupported, "Changing rows is not available yet.");
}

}  // namespace jet
