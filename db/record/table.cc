/*
 * Reads rows by cracking their bytes into raw columns and decoding those into Variants, and
 * performs inserts, deletes and updates inside a change the caller has opened. A row write begins
 * with BeginWrite, which loads the page maps into a reusable context, then edits data pages while
 * the maps change in memory, and finishes with EndWrite, which stores the maps and, unless told
 * otherwise, the definition. Both sides share def_: values match its columns by position, and the
 * row count and AutoNumber counter advance there before being stored. An error skips EndWrite, and
 * def_ is not put back.
 */
#include "db/record/table.h"

#include "db/page/data_page.h"
#include "db/record/long_value.h"
#include "db/record/row_placement.h"

namespace jet {
namespace {

// The table's own maps, read at the start of a write and stored at its end.
struct TableMaps {
  UsageMap owned;
  UsageMap free_map;
  // The context passes between tables, so when this is false free_map may still hold another
  // table's map and must not be used.
  bool has_free = false;
};

}  // namespace

// Working buffers of one row write, kept for their capacity. Nothing in them carries over in
// meaning: BeginWrite replaces the allocator and rereads the maps, and the row buffers are
// refilled as each write reaches them.
struct Table::WriteContext {
  PageAllocator allocator;
  TableMaps maps;
  std::vector<PackValue> packed;  // the row being written, column by column
  std::string row;                // and packed
  std::string old_row;            // the row replaced or deleted
  std::vector<RawValue> old_raw;  // and cracked
  std::string memo;               // a Memo value in the code page, being stored
  Variant old_value;              // a long value the update replaces, decoded
  explicit WriteContext(Pager* pager) : allocator(pager) {}
  // Tables come and go with each change; their contexts' buffers stay.
  static std::unique_ptr<WriteContext>& Spare() {
    thread_local std::unique_ptr<WriteContext> spare;
    return spare;
  }
  RowHome Home(Pager* pager, uint32_t owner) {
    return RowHome{pager, &allocator, owner, &maps.owned, maps.has_free ? &maps.free_map : nullptr};
  }
};

Status Table::Open(Pager* pager, const CodePage& code_page, uint32_t tdef_page, std::string name,
                   std::unique_ptr<Table>* out) {
  std::unique_ptr<Table> t(new Table(pager, code_page, std::move(name)));
  t->def_.page = tdef_page;
  JET_RETURN_IF_ERROR(t->Reload());
  *out = std::move(t);
  return Status::OK();
}

Status Table::Open(Pager* pager, const CodePage& code_page, std::shared_ptr<TableDefHome> home,
                   std::string name, std::unique_ptr<Table>* out) {
  std::unique_ptr<Table> t(new Table(pager, code_page, std::move(name)));
  // The definition is moved out, not copied, so home->def is unusable until the destructor returns
  // it; lent says so. home itself is moved last because both lines before that still reach through
  // the pointer.
  t->def_ = std::move(home->def);
  home->lent = true;
  t->home_ = std::move(home);
  *out = std::move(t);
  return Status::OK();
}

Table::Table(Pager* pager, const CodePage& code_page, std::string name)
    : pager_(pager), code_page_(code_page), name_(std::move(name)) {}

Table::~Table() {
  if (write_) WriteContext::Spare() = std::move(write_);
  if (!home_) return;
  home_->def = std::move(def_);
  home_->lent = false;
}

// A failed Refresh leaves def_ as it was, because the new definition replaces it only after a full
// parse.
Status Table::Reload() { return def_.Refresh(pager_, def_.page, code_page_); }

std::string Table::Where(RowId id) const {
  return "'" + pager_->name() + "' table '" + name_ + "' row " + std::to_string(id.page) + ":" +
         std::to_string(id.row);
}

Status Table::Cursor::Next(bool* has_row) {
  JET_RETURN_IF_ERROR(scan_.Next(has_row));
  if (!*has_row) {
    raw_.clear();
    return Status::OK();
  }
  // The row is named only when cracking fails (cracked again for the
  // message): building the name would cost a scan more than the cracking.
  Status s = CrackRow(table_->def_, scan_.row().bytes, std::string(), &raw_);
  if (s.ok()) return s;
  return CrackRow(table_->def_, scan_.row().bytes, table_->Where(scan_.row_id()), &raw_);
}

Status Table::Cursor::Value(size_t column, Variant* out) const {
  // raw_ is empty before the first Next and again after the last row, so a call at either time
  // ends here, as does a column past the end.
  if (column >= raw_.size()) {
    return Status::Error(err::kNoCurrentRecord, "No current record.");
  }
  return DecodeValue(table_->def_.columns[column], raw_[column], table_->Context(), out);
}

Status Table::Cursor::Values(std::vector<Variant>* out) const {
  out->resize(raw_.size());
  for (size_t i = 0; i < raw_.size(); ++i) JET_RETURN_IF_ERROR(Value(i, &(*out)[i]));
  return Status::OK();
}

std::unique_ptr<Table::Cursor> Table::NewCursor() const {
  return std::unique_ptr<Cursor>(new Cursor(this));
}

Status Table::LocateLiveRow(RowId id, RowBytes* bytes) const {
  bool found = false;
  JET_RETURN_IF_ERROR(LocateRow(pager_, def_, id, bytes, &found));
  if (!found)
    return Status::Error(err::kNoCurrentRecord, "No current record: " + Where(id) + " is deleted.");
  return Status::OK();
}

Status Table::ReadRawRow(RowId id, RowBytes* bytes, std::vector<RawValue>* raw) const {
  JET_RETURN_IF_ERROR(LocateLiveRow(id, bytes));
  return Crack(id, bytes->bytes, raw);
}

// The row is named only when cracking fails (cracked again for the message).
Status Table::Crack(RowId id, std::string_view bytes, std::vector<RawValue>* raw) const {
  Status s = CrackRow(def_, bytes, std::string(), raw);
  if (s.ok()) return s;
  return CrackRow(def_, bytes, Where(id), raw);
}

Status Table::ReadRow(RowId id, std::vector<Variant>* values) const {
  RowBytes bytes;
  JET_RETURN_IF_ERROR(LocateLiveRow(id, &bytes));
  return DecodeRow(id, bytes.bytes, values);
}

Status Table::DecodeRow(RowId id, std::string_view bytes, std::vector<Variant>* values) const {
  // Kept between calls (every cracking sets all its entries), so a read
  // allocates no column list; its views into `bytes` are used only here.
  thread_local std::vector<RawValue> raw;
  JET_RETURN_IF_ERROR(Crack(id, bytes, &raw));
  values->resize(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    JET_RETURN_IF_ERROR(DecodeValue(def_.columns[i], raw[i], Context(), &(*values)[i]));
  }
  return Status::OK();
}

// The context is kept between writes (and Tables) so that its maps' buffers
// are reused; what they hold is read again for every write.
Status Table::BeginWrite(WriteContext** out) {
  if (!pager_->in_change()) {
    return Status::Error(err::kInternal, "'" + pager_->name() + "': row write outside a change.");
  }
  // Placing a row needs the owned map, so a table without one is refused before its data pages are
  // touched.
  if (def_.owned_map == 0) {
    return Status::Error(err::kCorrupt, "'" + pager_->name() + "' table '" + name_ +
                                            "' is damaged: it has no page map.");
  }
  if (!write_) write_ = std::move(WriteContext::Spare());
  if (!write_) write_ = std::make_unique<WriteContext>(pager_);
  WriteContext* w = write_.get();
  // A spare context may come from a table of another file, so the allocator is bound to this pager
  // again.
  w->allocator = PageAllocator(pager_);
  JET_RETURN_IF_ERROR(UsageMap::Read(pager_, def_.owned_map, &w->maps.owned));
  w->maps.has_free = def_.free_map != 0;
  if (w->maps.has_free)
    JET_RETURN_IF_ERROR(UsageMap::Read(pager_, def_.free_map, &w->maps.free_map));
  *out = w;
  return Status::OK();
}

Status Table::EndWrite(WriteContext* w, bool store_definition) {
  // Flush comes last because the definition's Write can still allocate or free pages through the
  // allocator, which the map writes are handed as well.
  JET_RETURN_IF_ERROR(w->maps.owned.Write(pager_, &w->allocator));
  if (w->maps.has_free) JET_RETURN_IF_ERROR(w->maps.free_map.Write(pager_, &w->allocator));
  if (store_definition) JET_RETURN_IF_ERROR(def_.Write(pager_, &w->allocator));
  return w->allocator.Flush();
}

Status Table::WriteDefinition() {
  if (!pager_->in_change()) {
    return Status::Error(err::kInternal,
                         "'" + pager_->name() + "': definition write outside a change.");
  }
  PageAllocator allocator(pager_);
  JET_RETURN_IF_ERROR(def_.Write(pager_, &allocator));
  return allocator.Flush();
}

LongValueWriter Table::LongValues(WriteContext* w, const ColumnDef& col) const {
  return LongValueWriter{pager_, &w->allocator, def_.FindLongValueMaps(col.number)};
}

Status Table::EncodeColumn(WriteContext* w, size_t i, const Variant& value, PackValue* out) {
  const ColumnDef& col = def_.columns[i];
  if (!col.is_long_value()) return EncodeValue(col, value, code_page_, out);
  // *out is reused from an earlier row, so both fields are reset before Null returns early;
  // otherwise a Null would store that row's bytes.
  out->bytes.clear();
  out->present = false;
  if (IsNull(value)) return Status::OK();
  std::string_view data;
  if (col.type == ColumnType::kMemo) {
    auto* text = std::get_if<std::string>(&value);
    if (text == nullptr)
      return Status::Error(err::kTypeMismatch,
                           "Data type mismatch: column '" + col.name + "' is Memo.");
    JET_RETURN_IF_ERROR(code_page_.FromUtf8(*text, &w->memo));
    data = w->memo;
  } else {
    auto* bin = std::get_if<Binary>(&value);
    if (bin == nullptr)
      return Status::Error(err::kTypeMismatch,
                           "Data type mismatch: column '" + col.name + "' is OLE Object.");
    data = bin->bytes;  // stored as it is
  }
  JET_RETURN_IF_ERROR(WriteLongValue(LongValues(w, col), data, &out->bytes));
  out->present = true;
  return Status::OK();
}

// The value column i stores: an AutoNumber column left Null takes the next
// number (on insert, in *scratch); a given number raises the counter.
const Variant& Table::Numbered(size_t i, const Variant& v, bool fill_nulls, Variant* scratch) {
  const ColumnDef& c = def_.columns[i];
  if (!c.is_autonumber() || c.type != ColumnType::kLong) return v;
  if (IsNull(v)) {
    // An insert fills the Null: with the counter at 41, def_ moves to 42 and 42 is stored. An
    // update passes false and keeps the Null.
    if (!fill_nulls) return v;
    *scratch = static_cast<int32_t>(++def_.last_autonumber);
    // The result refers to the caller's scratch, which therefore has to live until the value is
    // encoded.
    return *scratch;
  }
  // With the counter at 7, a given 12 raises it to 12 and the next Null gets 13, while 5 leaves it
  // alone. The sign is tested before the cast, as -3 would turn into 4294967293 and pass.
  if (auto* n = std::get_if<int32_t>(&v);
      n && *n > 0 && static_cast<uint32_t>(*n) > def_.last_autonumber) {
    def_.last_autonumber = static_cast<uint32_t>(*n);
  }
  return v;
}

Status Table::CheckArity(const std::vector<Variant>& values) const {
  // The write loops use one index for values and def_.columns, so the sizes must agree; this runs
  // before any counter or page changes.
  if (values.size() == def_.columns.size()) return Status::OK();
  return Status::Error(err::kInvalidArgument,
                       "Table '" + name_ + "' has " + std::to_string(def_.columns.size()) +
                           " columns, not " + std::to_string(values.size()) + ".");
}

Status Table::DoInsert(const std::vector<Variant>& values, RowId* out, bool store_definition,
                       std::vector<Variant>* stored) {
  JET_RETURN_IF_ERROR(CheckArity(values));
  WriteContext* w = nullptr;
  JET_RETURN_IF_ERROR(BeginWrite(&w));
  std::vector<PackValue>& packed = w->packed;
  packed.resize(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    Variant scratch;
    JET_RETURN_IF_ERROR(EncodeColumn(w, i, Numbered(i, values[i], true, &scratch), &packed[i]));
  }
  JET_RETURN_IF_ERROR(PackRow(def_, packed, &w->row));
  RowId id;
  JET_RETURN_IF_ERROR(PlaceRow(w->Home(pager_, def_.page), w->row, 0, &id));
  ++def_.row_count;
  JET_RETURN_IF_ERROR(EndWrite(w, store_definition));
  // The bytes placed are the row's bytes on its page (w->row lives until the next write).
  if (stored != nullptr) JET_RETURN_IF_ERROR(DecodeRow(id, w->row, stored));
  // Set only after all else has succeeded, so a failed insert leaves *out untouched.
  if (out != nullptr) *out = id;
  return Status::OK();
}

// Every failure names the file, as all engine errors do.
Status Table::Named(Status s) const {
  // A message built with Where already has the name and passes unchanged; for a file a.mdb, "No
  // room." becomes "No room. ('a.mdb')".
  if (s.ok() || s.description().find(pager_->name()) != std::string::npos) return s;
  return Status::Error(s.number(), s.description() + " ('" + pager_->name() + "')");
}

Status Table::InsertRow(const std::vector<Variant>& values, RowId* out) {
  return Named(DoInsert(values, out, /*store_definition=*/true, nullptr));
}

Status Table::InsertRowLeavingDefinition(const std::vector<Variant>& values, RowId* out,
                                         std::vector<Variant>* stored) {
  return Named(DoInsert(values, out, /*store_definition=*/false, stored));
}

Status Table::DeleteRow(RowId id) { return Named(DoDelete(id)); }

Status Table::UpdateRow(RowId id, const std::vector<Variant>& values) {
  return Named(DoUpdate(id, values));
}

// The live row `id`: where its bytes are and a copy of them (pages change under a write).
Status Table::LocateForWrite(RowId id, RowId* data_at, std::string* bytes) const {
  RowBytes rb;
  bool found = false;
  // LocateRow follows a forwarding header, so rb.data_at names the slot that holds the data and
  // differs from id once the row has moved.
  JET_RETURN_IF_ERROR(LocateRow(pager_, def_, id, &rb, &found));
  if (!found)
    return Status::Error(err::kNoCurrentRecord, "No current record: " + Where(id) + " is deleted.");
  *data_at = rb.data_at;
  bytes->assign(rb.bytes);
  return Status::OK();
}

// Gives up one slot only. The row count and long values are left to the callers, because a moved
// row has two slots but counts once.
Status Table::RemoveSlot(WriteContext* w, RowId at) {
  PageBytes* page = nullptr;
  JET_RETURN_IF_ERROR(pager_->GetMutable(at.page, &page));
  if (!DeleteRowBytes(page, at.row))
    return Status::Error(err::kCorrupt, Where(at) + ": its slot on the page is damaged.");
  return NoteRoom(w->Home(pager_, def_.page), at.page);
}

Status Table::DoDelete(RowId id) {
  WriteContext* w = nullptr;
  JET_RETURN_IF_ERROR(BeginWrite(&w));
  RowId data_at;
  std::string& bytes = w->old_row;
  JET_RETURN_IF_ERROR(LocateForWrite(id, &data_at, &bytes));
  std::vector<RawValue>& raw = w->old_raw;
  JET_RETURN_IF_ERROR(Crack(id, bytes, &raw));
  // raw views the copy in w->old_row, so freeing long values cannot disturb the bytes that name
  // them.
  for (size_t i = 0; i < raw.size(); ++i) {
    const ColumnDef& c = def_.columns[i];
    if (c.is_long_value() && raw[i].present) {
      JET_RETURN_IF_ERROR(FreeLongValue(LongValues(w, c), raw[i].bytes));
    }
  }
  // A moved row has its data in one slot and its header in another, and both go; for a row still
  // in place the two ids are equal and the slot is removed once.
  if (data_at != id) JET_RETURN_IF_ERROR(RemoveSlot(w, data_at));
  JET_RETURN_IF_ERROR(RemoveSlot(w, id));
  // A stored count that is already 0 stays 0 instead of wrapping to 4294967295.
  if (def_.row_count > 0) --def_.row_count;
  return EndWrite(w);
}

Status Table::DoUpdate(RowId id, const std::vector<Variant>& values) {
  JET_RETURN_IF_ERROR(CheckArity(values));
  WriteContext* w = nullptr;
  JET_RETURN_IF_ERROR(BeginWrite(&w));
  RowId data_at;
  std::string& bytes = w->old_row;
  JET_RETURN_IF_ERROR(LocateForWrite(id, &data_at, &bytes));
  std::vector<RawValue>& raw = w->old_raw;
  JET_RETURN_IF_ERROR(Crack(id, bytes, &raw));
  std::vector<PackValue>& packed = w->packed;
  packed.resize(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    const ColumnDef& c = def_.columns[i];
    Variant scratch;
    const Variant& value = Numbered(i, values[i], false, &scratch);
    if (c.is_long_value() && raw[i].present) {
      Variant& old = w->old_value;
      JET_RETURN_IF_ERROR(DecodeValue(c, raw[i], Context(), &old));
      if (old == value) {  // unchanged: keep the stored value where it is
        packed[i].present = true;
        packed[i].bytes.assign(raw[i].bytes);
        continue;
      }
      // A changed value is freed before its replacement is written. If the new value is Null,
      // EncodeColumn only marks the column absent.
      JET_RETURN_IF_ERROR(FreeLongValue(LongValues(w, c), raw[i].bytes));
    }
    JET_RETURN_IF_ERROR(EncodeColumn(w, i, value, &packed[i]));
  }
  JET_RETURN_IF_ERROR(PackRow(def_, packed, &w->row));
  JET_RETURN_IF_ERROR(StoreUpdatedRow(w, id, data_at, bytes.size(), w->row));
  return EndWrite(w);
}

// In place when the row fits its page; otherwise the data moves to a new
// 0x8000 slot and the header slot (whose RowId indexes keep) points to it.
Status Table::StoreUpdatedRow(WriteContext* w, RowId id, RowId data_at, size_t old_size,
                              const std::string& row) {
  PageBytes* page = nullptr;
  JET_RETURN_IF_ERROR(pager_->GetMutable(data_at.page, &page));
  // Slot entries are two bytes each after the page header, so row 3 is at kDataPageHeaderSize + 6.
  // Dropping the offset bits leaves the flags, which keeps moved data marked as such when it is
  // replaced in place.
  uint16_t flags = GetU16(&(*page)[kDataPageHeaderSize + 2 * data_at.row]) & ~kSlotOffsetMask;
  if (ReplaceRow(page, data_at.row, row, flags)) {
    if (row.size() < old_size)
      JET_RETURN_IF_ERROR(NoteRoom(w->Home(pager_, def_.page), data_at.page));
    return Status::OK();
  }
  RowId target;
  // kSlotDeleted makes scans skip the new slot, so the row is reached only through its header and
  // is not seen twice.
  JET_RETURN_IF_ERROR(PlaceRow(w->Home(pager_, def_.page), row, kSlotDeleted, &target));
  // A row that had moved before gives up its former data slot, so the header leads straight to the
  // data and no chain of headers grows.
  if (data_at != id) JET_RETURN_IF_ERROR(RemoveSlot(w, data_at));
  std::string pointer(4, '\0');
  PutU32(reinterpret_cast<uint8_t*>(pointer.data()), target.pointer());
  JET_RETURN_IF_ERROR(pager_->GetMutable(id.page, &page));
  if (!ReplaceRow(page, id.row, pointer, kSlotOverflow)) {
    return Status::Error(err::kInvalidArgument, "Record is too large: " + Where(id) +
                                                    " cannot be forwarded from its page.");
  }
  return NoteRoom(w->Home(pager_, def_.page), id.page);
}

}  // namespace jet
