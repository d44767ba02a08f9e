#include "db/record/row.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "db/page/data_page.h"
#include "db/record/long_value.h"

namespace jet {
namespace {

Status BadRow(const std::string& where, const std::string& what) {
  return Status::Error(err::kCorrupt, where + " is damaged: " + what + ".");
}

const uint8_t* U(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

bool TableHasVarColumns(const TableDef& def) {
  if (def.var_columns > 0) return true;
  return std::any_of(def.columns.begin(), def.columns.end(),
                     [](const ColumnDef& c) { return !c.is_fixed() && !c.is_boolean(); });
}

// A row's variable-offset table, read in place: v + 1 entries, the last
// being EOD.
struct VarTable {
  const uint8_t* r = nullptr;
  size_t v_pos = 0;  // the count byte v
  size_t col0 = 0;   // variable column 0's entry
  size_t jumps = 0;  // jump entries in use
  uint32_t v = 0;
  uint32_t table_start = 0;  // no data lies at or past the table

  // The true offset of entry i (i <= v): its byte plus 256 for each jump
  // entry taken by then. Jump entries are taken in order as i reaches them
  // (an entry below the one before is never reached, nor any after it).
  uint32_t Offset(uint32_t i) const {
    if (jumps == 0) return r[col0 - i];  // rows under 257 bytes, nearly all
    size_t used = 0;
    uint8_t prev = 0;
    while (used < jumps) {
      uint8_t e = r[v_pos - 1 - used];
      if (e > i || e < prev) break;
      prev = e;
      ++used;
    }
    return r[col0 - i] + 256u * static_cast<uint32_t>(used);
  }
};

// What is wrong with a row. Cracking reports a fault, and the Status (with
// the row's name) is built only then: scans crack every row of a table.
enum class Fault : uint8_t {
  kNone,
  kEmpty,
  kShorterThanMask,
  kNoVarCount,
  kVarTableFit,
  kOutOfOrder,
  kColumnPastRow,  // of the column being cracked
};

Status FaultStatus(Fault f, const std::string& where, const ColumnDef* column) {
  switch (f) {
    case Fault::kNone: return Status::OK();
    case Fault::kEmpty: return BadRow(where, "the row is empty");
    case Fault::kShorterThanMask: return BadRow(where, "the row is shorter than its null mask");
    case Fault::kNoVarCount: return BadRow(where, "the row has no variable-column count");
    case Fault::kVarTableFit: return BadRow(where, "its variable-column table does not fit");
    case Fault::kOutOfOrder:
      return BadRow(where, "its variable-column offsets are out of order or out of range");
    case Fault::kColumnPastRow:
      return BadRow(where,
                    "column '" + (column ? column->name : std::string()) + "' runs past the row");
  }
  return BadRow(where, "it cannot be read");
}

// Inline: scans read it for every row they test.
inline Fault ReadVarTable(std::string_view row, size_t mask_size, VarTable* t) {
  const size_t len = row.size();
  t->r = U(row);
  t->v_pos = len - mask_size - 1;
  t->v = t->r[t->v_pos];
  t->jumps = (len - 1) / 256;
  if (t->v_pos < t->jumps + t->v + 1) return Fault::kVarTableFit;
  t->col0 = t->v_pos - t->jumps - 1;
  // When EOD's entry lies below the farthest jump's boundary, that jump is padding.
  if (t->jumps > 0 && (t->col0 - t->v) / 256 < t->jumps) --t->jumps;
  t->table_start = static_cast<uint32_t>(t->col0 - t->v);
  return Fault::kNone;
}

// Every entry of the table, each checked against the one before.
Fault ReadVarOffsets(const VarTable& t, std::vector<uint32_t>* offsets) {
  offsets->resize(t.v + 1);
  size_t used = 0;
  for (uint32_t i = 0; i <= t.v; ++i) {
    while (used < t.jumps && t.r[t.v_pos - 1 - used] == i) ++used;
    (*offsets)[i] = t.r[t.col0 - i] + 256u * static_cast<uint32_t>(used);
  }
  for (uint32_t i = 0; i <= t.v; ++i) {
    if ((*offsets)[i] > t.table_start || (i > 0 && (*offsets)[i] < (*offsets)[i - 1])) {
      return Fault::kOutOfOrder;
    }
  }
  return Fault::kNone;
}

template <typename T>
T Load(std::string_view b) {
  T v;
  std::memcpy(&v, b.data(), sizeof v);  // little-endian hosts only, like the file
  return v;
}

Status WrongSize(const ColumnDef& col, size_t got) {
  return Status::Error(err::kCorrupt, "Column '" + col.name + "' holds " + std::to_string(got) +
                                          " bytes, which is not a valid " +
                                          ColumnTypeName(col.type) + " value.");
}

Status NeedSize(const ColumnDef& col, std::string_view b, size_t n) {
  if (b.size() < n) return WrongSize(col, b.size());
  return Status::OK();
}

const CodePage& TextCodePage(const ColumnDef& col, const DecodeContext& ctx, CodePage* scratch) {
  if (col.code_page == 0 || col.code_page == ctx.code_page->number()) return *ctx.code_page;
  if (CodePage::ForNumber(col.code_page, scratch).ok()) return *scratch;
  return *ctx.code_page;
}

// Text and Memo alike: converted into the string *out holds already, if
// any, as scans decode each row into the values of the row before.
inline void DecodeText(const ColumnDef& col, std::string_view cp_bytes, const DecodeContext& ctx,
                       Variant* out) {
  auto* text = std::get_if<std::string>(out);
  if (text == nullptr) text = &out->emplace<std::string>();
  if (col.code_page == 0 || col.code_page == ctx.code_page->number()) {
    ctx.code_page->ToUtf8(cp_bytes, text);  // nearly every column: no code page to look up
    return;
  }
  CodePage scratch;
  TextCodePage(col, ctx, &scratch).ToUtf8(cp_bytes, text);
}

// Numeric (not seen in Jet 3 files): sign byte, then a 16-byte little-endian
// magnitude; scale at column +12 is not kept, so the value is the raw integer.
double NumericValue(std::string_view b) {
  double v = 0;
  for (int i = 15; i >= 0; --i) v = v * 256.0 + static_cast<uint8_t>(b[1 + i]);
  return (static_cast<uint8_t>(b[0]) & 0x80) ? -v : v;
}

}  // namespace

namespace {

// What locating a column of a row needs, read once per row.
struct RowLayout {
  uint32_t count = 0;  // columns in this row
  const uint8_t* mask = nullptr;
  bool has_var = false;
  VarTable var;
  const std::vector<uint32_t>* offsets = nullptr;  // every entry, when read whole
  size_t data_end = 0;
};

// `whole`: every variable offset is read and checked (CrackRow); otherwise
// only EOD now and each column's own two entries when it is cracked.
// A template, so that the per-row partial read compiles without the whole one.
template <bool whole>
Fault ReadLayout(const TableDef& def, std::string_view row, RowLayout* out) {
  if (row.empty()) return Fault::kEmpty;
  out->count = U(row)[0];
  const size_t mask_size = (out->count + 7) / 8;
  if (row.size() < 1 + mask_size) return Fault::kShorterThanMask;
  out->mask = U(row) + row.size() - mask_size;
  out->data_end = row.size() - mask_size;
  out->has_var = TableHasVarColumns(def);
  if (!out->has_var) return Fault::kNone;
  if (row.size() < 2 + mask_size) return Fault::kNoVarCount;
  if (Fault f = ReadVarTable(row, mask_size, &out->var); f != Fault::kNone) return f;
  if constexpr (whole) {
    // Kept between calls: a scan cracks every row of the table.
    thread_local std::vector<uint32_t> offsets;
    if (Fault f = ReadVarOffsets(out->var, &offsets); f != Fault::kNone) return f;
    out->offsets = &offsets;
    out->data_end = offsets.back();
    return Fault::kNone;
  }
  out->data_end = out->var.Offset(out->var.v);
  if (out->data_end > out->var.table_start) return Fault::kOutOfOrder;
  return Fault::kNone;
}

// Where variable column k's data lies; *has false when the row stores no
// such column.
Fault VarBounds(const RowLayout& l, uint32_t k, bool* has, uint32_t* a, uint32_t* b) {
  *has = l.has_var && k < l.var.v;
  if (!*has) return Fault::kNone;
  if (l.offsets != nullptr) {  // checked when read
    *a = (*l.offsets)[k];
    *b = (*l.offsets)[k + 1];
    return Fault::kNone;
  }
  *a = l.var.Offset(k);
  *b = l.var.Offset(k + 1);
  if (*a > *b || *b > l.var.table_start) return Fault::kOutOfOrder;
  return Fault::kNone;
}

Fault CrackColumn(const ColumnDef& c, const RowLayout& layout, std::string_view row, RawValue* v) {
  *v = RawValue{};
  if (c.number >= layout.count) return Fault::kNone;  // added after this row was written
  v->present = (layout.mask[c.number / 8] >> (c.number % 8)) & 1;
  if (c.is_boolean() || !v->present) return Fault::kNone;
  if (c.is_fixed()) {
    size_t start = 1 + size_t{c.fixed_offset};
    if (start + c.length > layout.data_end) return Fault::kColumnPastRow;
    v->bytes = row.substr(start, c.length);
    return Fault::kNone;
  }
  bool has = false;
  uint32_t a = 0, b = 0;
  if (Fault f = VarBounds(layout, c.var_index, &has, &a, &b); f != Fault::kNone) return f;
  if (!has) {
    v->present = false;  // beyond this row's variable columns
    return Fault::kNone;
  }
  v->bytes = std::string_view(row.data() + a, b - a);  // a <= b <= table_start < row size
  return Fault::kNone;
}

}  // namespace

Status CrackRow(const TableDef& def, std::string_view row, const std::string& where,
                std::vector<RawValue>* out) {
  out->assign(def.columns.size(), RawValue{});
  RowLayout layout;
  if (Fault f = ReadLayout<true>(def, row, &layout); f != Fault::kNone)
    return FaultStatus(f, where, nullptr);
  for (size_t i = 0; i < def.columns.size(); ++i) {
    if (Fault f = CrackColumn(def.columns[i], layout, row, &(*out)[i]); f != Fault::kNone)
      return FaultStatus(f, where, &def.columns[i]);
  }
  return Status::OK();
}

Status CrackColumns(const TableDef& def, std::string_view row, std::span<const size_t> columns,
                    const std::string& where, std::vector<RawValue>* out) {
  RowLayout layout;
  if (Fault f = ReadLayout<false>(def, row, &layout); f != Fault::kNone)
    return FaultStatus(f, where, nullptr);
  for (size_t i : columns) {
    if (i >= def.columns.size() || i >= out->size()) {
      return Status::Error(err::kInternal,
                           where + ": no column " + std::to_string(i) + " to read.");
    }
    if (Fault f = CrackColumn(def.columns[i], layout, row, &(*out)[i]); f != Fault::kNone)
      return FaultStatus(f, where, &def.columns[i]);
  }
  return Status::OK();
}

ColumnReader::ColumnReader(const TableDef& def, size_t column)
    : has_var_(TableHasVarColumns(def)),
      boolean_(def.columns[column].is_boolean()),
      fixed_(def.columns[column].is_fixed()),
      number_(def.columns[column].number),
      var_index_(def.columns[column].var_index),
      start_(1u + def.columns[column].fixed_offset),
      length_(def.columns[column].length) {}

// ReadLayout<false> and CrackColumn in one, the same checks in the same
// order, with nothing kept that this column does not need.
bool ColumnReader::Read(std::string_view row, RawValue* out) const {
  if (row.empty()) return false;
  const uint32_t count = U(row)[0];
  const size_t mask_size = (count + 7) / 8;
  if (row.size() < 1 + mask_size) return false;
  size_t data_end = row.size() - mask_size;
  VarTable var;
  if (has_var_) {
    if (row.size() < 2 + mask_size) return false;
    if (ReadVarTable(row, mask_size, &var) != Fault::kNone) return false;
    data_end = var.Offset(var.v);
    if (data_end > var.table_start) return false;
  }
  *out = RawValue{};
  if (number_ >= count) return true;  // added after this row was written
  out->present = (U(row)[row.size() - mask_size + number_ / 8] >> (number_ % 8)) & 1;
  if (boolean_ || !out->present) return true;
  if (fixed_) {
    if (start_ + length_ > data_end) return false;
    out->bytes = row.substr(start_, length_);
    return true;
  }
  if (!has_var_ || var_index_ >= var.v) {
    out->present = false;  // beyond this row's variable columns
    return true;
  }
  const uint32_t a = var.Offset(var_index_);
  const uint32_t b = var.Offset(var_index_ + 1u);
  if (a > b || b > var.table_start) return false;
  out->bytes = std::string_view(row.data() + a, b - a);  // a <= b <= table_start < row size
  return true;
}

void RowCracker::Reset(const TableDef& def) {
  has_var_ = TableHasVarColumns(def);
  columns_.clear();
  for (const ColumnDef& c : def.columns) {
    Column k;
    k.kind = c.is_boolean() ? Kind::kBoolean : c.is_fixed() ? Kind::kFixed : Kind::kVariable;
    k.number = c.number;
    k.var_index = c.var_index;
    k.start = 1u + c.fixed_offset;
    k.length = c.length;
    columns_.push_back(k);
  }
}

// ReadLayout<true> and CrackColumn for each column, the same checks in the
// same order.
bool RowCracker::Crack(std::string_view row, std::vector<RawValue>* out) const {
  out->resize(columns_.size());
  if (row.empty()) return false;
  const uint8_t* r = U(row);
  const uint32_t count = r[0];
  const size_t mask_size = (count + 7) / 8;
  if (row.size() < 1 + mask_size) return false;
  const uint8_t* mask = r + row.size() - mask_size;
  size_t data_end = row.size() - mask_size;
  uint32_t offsets[256];  // v + 1 <= 256 entries
  uint32_t v = 0;
  if (has_var_) {
    if (row.size() < 2 + mask_size) return false;
    VarTable var;
    if (ReadVarTable(row, mask_size, &var) != Fault::kNone) return false;
    v = var.v;
    size_t used = 0;
    uint32_t before = 0;
    for (uint32_t i = 0; i <= v; ++i) {
      while (used < var.jumps && r[var.v_pos - 1 - used] == i) ++used;
      const uint32_t at = r[var.col0 - i] + 256u * static_cast<uint32_t>(used);
      if (at > var.table_start || at < before) return false;
      offsets[i] = before = at;
    }
    data_end = offsets[v];
  }
  RawValue* value = out->data();
  for (const Column& c : columns_) {
    RawValue& o = *value++;
    o = RawValue{};
    if (c.number >= count) continue;  // added after this row was written
    o.present = (mask[c.number / 8] >> (c.number % 8)) & 1;
    if (c.kind == Kind::kBoolean || !o.present) continue;
    if (c.kind == Kind::kFixed) {
      if (c.start + c.length > data_end) return false;
      o.bytes = std::string_view(row.data() + c.start, c.length);
      continue;
    }
    if (c.var_index >= v) {
      o.present = false;  // beyond this row's variable columns
      continue;
    }
    o.bytes = std::string_view(row.data() + offsets[c.var_index],
                               offsets[c.var_index + 1] - offsets[c.var_index]);
  }
  return true;
}

// ReadLayout<false>'s checks.
bool RowCracker::Sound(std::string_view row) const {
  if (row.empty()) return false;
  const size_t mask_size = (U(row)[0] + 7u) / 8;
  if (row.size() < 1 + mask_size) return false;
  if (!has_var_) return true;
  if (row.size() < 2 + mask_size) return false;
  VarTable var;
  if (ReadVarTable(row, mask_size, &var) != Fault::kNone) return false;
  return var.Offset(var.v) <= var.table_start;
}

Status DecodeValue(const ColumnDef& col, const RawValue& raw, const DecodeContext& ctx,
                   Variant* out) {
  if (col.is_boolean()) {
    *out = raw.present;
    return Status::OK();
  }
  if (!raw.present) {
    *out = Null{};
    return Status::OK();
  }
  std::string_view b = raw.bytes;
  switch (col.type) {
    case ColumnType::kByte:
      JET_RETURN_IF_ERROR(NeedSize(col, b, 1));
      *out = static_cast<uint8_t>(b[0]);
      return Status::OK();
    case ColumnType::kInteger:
      JET_RETURN_IF_ERROR(NeedSize(col, b, 2));
      *out = Load<int16_t>(b);
      return Status::OK();
    case ColumnType::kLong:
      JET_RETURN_IF_ERROR(NeedSize(col, b, 4));
      *out = Load<int32_t>(b);
      return Status::OK();
    case ColumnType::kCurrency:
      JET_RETURN_IF_ERROR(NeedSize(col, b, 8));
      *out = Currency{Load<int64_t>(b)};
      return Status::OK();
    case ColumnType::kSingle:
      JET_RETURN_IF_ERROR(NeedSize(col, b, 4));
      *out = Load<float>(b);
      return Status::OK();
    case ColumnType::kDouble:
      JET_RETURN_IF_ERROR(NeedSize(col, b, 8));
      *out = Load<double>(b);
      return Status::OK();
    case ColumnType::kDateTime:
      JET_RETURN_IF_ERROR(NeedSize(col, b, 8));
      *out = DateTime{Load<double>(b)};
      return Status::OK();
    case ColumnType::kGuid: {
      JET_RETURN_IF_ERROR(NeedSize(col, b, 16));
      Guid g;
      std::memcpy(g.bytes.data(), b.data(), 16);
      *out = g;
      return Status::OK();
    }
    case ColumnType::kNumeric:
      JET_RETURN_IF_ERROR(NeedSize(col, b, 17));
      *out = NumericValue(b);
      return Status::OK();
    case ColumnType::kBinary: *out = Binary{std::string(b)}; return Status::OK();
    case ColumnType::kText: DecodeText(col, b, ctx, out); return Status::OK();
    case ColumnType::kOle: {
      std::string data;
      JET_RETURN_IF_ERROR(ReadLongValue(ctx.pager, b, &data));
      *out = Binary{std::move(data)};
      return Status::OK();
    }
    case ColumnType::kMemo: {
      // The code-page bytes kept between calls.
      thread_local std::string data;
      JET_RETURN_IF_ERROR(ReadLongValue(ctx.pager, b, &data));
      DecodeText(col, data, ctx, out);
      return Status::OK();
    }
    default:
      *out = Binary{std::string(b)};  // unknown type: hand out the bytes
      return Status::OK();
  }
}

namespace {

Status Mismatch(const ColumnDef& col) {
  return Status::Error(err::kTypeMismatch, "Data type mismatch: column '" + col.name + "' is " +
                                               ColumnTypeName(col.type) + ".");
}

template <typename T>
std::string Store(T v) {
  std::string b(sizeof v, '\0');
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// -0.0 is stored as 0.0: equal values then have one index key (the Jet
// readers here disagree on how to key a negative zero) and an equality seek
// for 0 finds every zero.
template <typename T>
T PositiveZero(T v) {
  return v == 0 ? T(0) : v;
}

// The stored bytes of one non-null, non-Boolean value.
Status ValueBytes(const ColumnDef& col, const Variant& value, const CodePage& code_page,
                  std::string* out) {
  switch (col.type) {
    case ColumnType::kByte:
      if (auto* v = std::get_if<uint8_t>(&value)) return *out = Store(*v), Status::OK();
      break;
    case ColumnType::kInteger:
      if (auto* v = std::get_if<int16_t>(&value)) return *out = Store(*v), Status::OK();
      break;
    case ColumnType::kLong:
      if (auto* v = std::get_if<int32_t>(&value)) return *out = Store(*v), Status::OK();
      break;
    case ColumnType::kCurrency:
      if (auto* v = std::get_if<Currency>(&value)) return *out = Store(v->scaled), Status::OK();
      break;
    case ColumnType::kSingle:
      if (auto* v = std::get_if<float>(&value)) return *out = Store(PositiveZero(*v)), Status::OK();
      break;
    case ColumnType::kDouble:
      if (auto* v = std::get_if<double>(&value)) return *out = Store(PositiveZero(*v)), Status::OK();
      break;
    case ColumnType::kDateTime:
      if (auto* v = std::get_if<DateTime>(&value))
        return *out = Store(PositiveZero(v->days)), Status::OK();
      break;
    case ColumnType::kGuid:
      if (auto* v = std::get_if<Guid>(&value)) {
        out->assign(reinterpret_cast<const char*>(v->bytes.data()), v->bytes.size());
        return Status::OK();
      }
      break;
    case ColumnType::kBinary:
      if (auto* v = std::get_if<Binary>(&value)) return *out = v->bytes, Status::OK();
      break;
    case ColumnType::kText:
      if (auto* v = std::get_if<std::string>(&value)) return code_page.FromUtf8(*v, out);
      break;
    default:
      return Status::Error(err::kInvalidArgument, "Column '" + col.name + "' of type " +
                                                      ColumnTypeName(col.type) +
                                                      " cannot be stored in the row directly.");
  }
  return Mismatch(col);
}

void PutByte(std::string* row, size_t at, uint32_t v) { (*row)[at] = static_cast<char>(v & 0xFF); }

// Builds the variable data and trailer after `row` (count byte and fixed area).
void AppendVarArea(const TableDef& def, const std::vector<PackValue>& values,
                   std::span<const uint8_t> mask, std::string* row) {
  const uint32_t v = def.var_columns;
  // Kept between calls (each entry is set below): every row write packs a row.
  thread_local std::vector<const PackValue*> by_slot;
  thread_local std::vector<uint32_t> offsets;
  by_slot.assign(v, nullptr);
  for (size_t i = 0; i < def.columns.size(); ++i) {
    const ColumnDef& c = def.columns[i];
    if (!c.is_fixed() && !c.is_boolean() && c.var_index < v) by_slot[c.var_index] = &values[i];
  }
  offsets.resize(v + 1);
  for (uint32_t k = 0; k < v; ++k) {
    offsets[k] = static_cast<uint32_t>(row->size());
    if (by_slot[k] && by_slot[k]->present) row->append(by_slot[k]->bytes);
  }
  offsets[v] = static_cast<uint32_t>(row->size());  // EOD
  // The jump table's size depends on the row's total length, which includes it.
  const size_t fixed_part = row->size() + (v + 1) + 1 + mask.size();
  size_t jumps = 0;
  while ((fixed_part + jumps - 1) / 256 > jumps) ++jumps;
  const size_t col0 = row->size() + v;  // where variable column 0's offset goes
  const size_t v_pos = col0 + jumps + 1;
  row->resize(v_pos + 1 + mask.size());
  for (uint32_t k = 0; k <= v; ++k) PutByte(row, col0 - k, offsets[k]);
  for (size_t j = 0; j < jumps; ++j) {
    // The index of the first offset at or past this boundary; padding if none.
    uint32_t boundary = 256u * static_cast<uint32_t>(j + 1);
    uint32_t first = 0xFF;
    for (uint32_t k = 0; k <= v; ++k) {
      if (offsets[k] >= boundary) {
        first = k;
        break;
      }
    }
    PutByte(row, v_pos - 1 - j, first);
  }
  PutByte(row, v_pos, v);
  std::memcpy(row->data() + v_pos + 1, mask.data(), mask.size());
}

}  // namespace

Status EncodeValue(const ColumnDef& col, const Variant& value, const CodePage& code_page,
                   PackValue* out) {
  out->bytes.clear();
  if (col.is_boolean()) {
    if (IsNull(value)) {
      out->present = false;
      return Status::OK();
    }
    auto* b = std::get_if<bool>(&value);
    if (b == nullptr) return Mismatch(col);
    out->present = *b;
    return Status::OK();
  }
  if (IsNull(value)) {
    out->present = false;
    return Status::OK();
  }
  JET_RETURN_IF_ERROR(ValueBytes(col, value, code_page, &out->bytes));
  if ((col.type == ColumnType::kText || col.type == ColumnType::kBinary) &&
      out->bytes.size() > col.length) {
    return Status::Error(err::kFieldTooSmall, "The field '" + col.name +
                                                  "' is too small to accept the amount of data "
                                                  "you attempted to add.");
  }
  out->present = true;
  return Status::OK();
}

Status PackRow(const TableDef& def, const std::vector<PackValue>& values, std::string* row) {
  if (values.size() != def.columns.size()) {
    return Status::Error(err::kInvalidArgument, "A row of '" + def.file_name + "' needs " +
                                                    std::to_string(def.columns.size()) +
                                                    " values.");
  }
  uint32_t count = def.max_columns;
  for (const auto& c : def.columns) count = std::max<uint32_t>(count, uint32_t{c.number} + 1);
  if (count > 255) return Status::Error(err::kInvalidArgument, "Too many columns for a row.");
  std::array<uint8_t, 32> mask_bytes{};  // (255 + 7) / 8: no row has more
  const std::span<uint8_t> mask(mask_bytes.data(), (count + 7) / 8);
  row->assign(1 + def.FixedAreaSize(), '\0');
  (*row)[0] = static_cast<char>(count);
  for (size_t i = 0; i < def.columns.size(); ++i) {
    const ColumnDef& c = def.columns[i];
    const PackValue& v = values[i];
    if (v.present) mask[c.number / 8] |= static_cast<uint8_t>(1u << (c.number % 8));
    if (c.is_fixed() && !c.is_boolean() && v.present) {
      std::memcpy(row->data() + 1 + c.fixed_offset, v.bytes.data(),
                  std::min<size_t>(v.bytes.size(), c.length));
    }
  }
  if (TableHasVarColumns(def)) {
    AppendVarArea(def, values, mask, row);
  } else {
    row->append(reinterpret_cast<const char*>(mask.data()), mask.size());
  }
  if (row->size() > kMaxRowSize) {
    return Status::Error(err::kInvalidArgument, "Record is too large.");
  }
  return Status::OK();
}

}  // namespace jet
