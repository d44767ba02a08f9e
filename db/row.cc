/*
 * Turns a stored row into column values in two steps. CrackRow uses the column count at the front
 * and the null mask and variable-offset table at the back to find each column's bytes, giving one
 * RawValue per entry of def.columns, in the same order. DecodeValue then converts one RawValue to
 * a Variant by column type, reading through the pager for Memo and OLE data. Damaged layouts and
 * values that are too short come back as err::kCorrupt. PackRow and EncodeValue return
 * err::kNotSupported and leave their outputs untouched.
 */
#include "db/row.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "db/data_page.h"
#include "db/long_value.h"

namespace jet {
namespace {

Status BadRow(const std::string& where, const std::string& what) {
  return Status::Error(err::kCorrupt, where + " is damaged: " + what + ".");
}

// Unsigned access matters because char may be signed, and a count or offset byte of 0x80 or more
// would then read as negative.
const uint8_t* U(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Decides whether rows carry a variable-column count and offset table at all. Booleans don't
// count, since their value is the mask bit.
bool TableHasVarColumns(const TableDef& def) {
  if (def.var_columns > 0) return true;
  return std::any_of(def.columns.begin(), def.columns.end(),
                     [](const ColumnDef& c) { return !c.is_fixed() && !c.is_boolean(); });
}

// The variable-offset table of a row: v + 1 true offsets, the last being EOD.
Status ReadVarOffsets(std::string_view row, size_t mask_size, const std::string& where,
                      std::vector<uint32_t>* offsets) {
  // Read backwards from the null mask: the count v, one jump byte per full 256 bytes of row, then
  // the low offset bytes from column 0 down to EOD. The caller guarantees at least 2 + mask_size
  // bytes, so v_pos cannot wrap.
  const size_t len = row.size();
  const uint8_t* r = U(row);
  const size_t v_pos = len - mask_size - 1;
  const uint32_t v = r[v_pos];
  size_t jumps = (len - 1) / 256;
  // Ensures col0 - v is not negative, so every table read below stays inside the row.
  if (v_pos < jumps + v + 1) return BadRow(where, "its variable-column table does not fit");
  const size_t col0 = v_pos - jumps - 1;  // offset of variable column 0
  // When EOD's entry lies below the farthest jump's boundary, that jump is padding.
  if (jumps > 0 && (col0 - v) / 256 < jumps) --jumps;
  offsets->resize(v + 1);
  size_t used = 0;
  // A jump byte names the column from which offsets grow by another 256. With low bytes 20 and 44
  // and a jump byte of 1, columns 0 and 1 start at 20 and 300. Several jumps may name the same
  // column.
  for (uint32_t i = 0; i <= v; ++i) {
    while (used < jumps && r[v_pos - 1 - used] == i) ++used;
    (*offsets)[i] = r[col0 - i] + 256u * static_cast<uint32_t>(used);
  }
  const uint32_t table_start = static_cast<uint32_t>(col0 - v);
  // CrackRow subtracts neighbouring offsets and slices the row with them, so they must never
  // decrease or reach into the table itself.
  for (uint32_t i = 0; i <= v; ++i) {
    if ((*offsets)[i] > table_start || (i > 0 && (*offsets)[i] < (*offsets)[i - 1])) {
      return BadRow(where, "its variable-column offsets are out of order or out of range");
    }
  }
  return Status::OK();
}

template <typename T>
T Load(std::string_view b) {
  // Copied rather than cast, as values in a row need not be aligned. Callers check the size first.
  T v;
  std::memcpy(&v, b.data(), sizeof v);  // little-endian hosts only, like the file
  return v;
}

Status WrongSize(const ColumnDef& col, size_t got) {
  return Status::Error(err::kCorrupt, "Column '" + col.name + "' holds " + std::to_string(got) +
                                          " bytes, which is not a valid " +
                                          ColumnTypeName(col.type) + " value.");
}

// Only a minimum: extra bytes are accepted and ignored by the fixed-size decoders.
Status NeedSize(const ColumnDef& col, std::string_view b, size_t n) {
  if (b.size() < n) return WrongSize(col, b.size());
  return Status::OK();
}

// The result may refer to *scratch, so the caller's scratch must outlive its use. A code page that
// ForNumber cannot supply falls back to the database's.
const CodePage& TextCodePage(const ColumnDef& col, const DecodeContext& ctx, CodePage* scratch) {
  if (col.code_page == 0 || col.code_page == ctx.code_page->number()) return *ctx.code_page;
  if (CodePage::ForNumber(col.code_page, scratch).ok()) return *scratch;
  return *ctx.code_page;
}

// Numeric (not seen in Jet 3 files): sign byte, then a 16-byte little-endian
// magnitude; scale at column +12 is not kept, so the value is the raw integer.
double NumericValue(std::string_view b) {
  double v = 0;
  // Goes from the most significant byte down: magnitude bytes 2C 01 followed by zeros give 1 * 256
  // + 44 = 300. Magnitudes above 2^53 may be rounded.
  for (int i = 15; i >= 0; --i) v = v * 256.0 + static_cast<uint8_t>(b[1 + i]);
  return (static_cast<uint8_t>(b[0]) & 0x80) ? -v : v;
}

}  // namespace

Status CrackRow(const TableDef& def, std::string_view row, const std::string& where,
                std::vector<RawValue>* out) {
  out->assign(def.columns.size(), RawValue{});
  if (row.empty()) return BadRow(where, "the row is empty");
  const uint32_t count = U(row)[0];
  // One bit per column, rounded up to whole bytes: 9 columns take 2.
  const size_t mask_size = (count + 7) / 8;
  if (row.size() < 1 + mask_size) return BadRow(where, "the row is shorter than its null mask");
  const uint8_t* mask = U(row) + row.size() - mask_size;
  std::vector<uint32_t> offsets;
  if (TableHasVarColumns(def)) {
    if (row.size() < 2 + mask_size) return BadRow(where, "the row has no variable-column count");
    JET_RETURN_IF_ERROR(ReadVarOffsets(row, mask_size, where, &offsets));
  }
  // Column data ends at EOD when there is an offset table, otherwise at the null mask.
  const size_t data_end = offsets.empty() ? row.size() - mask_size : offsets.back();
  for (size_t i = 0; i < def.columns.size(); ++i) {
    const ColumnDef& c = def.columns[i];
    if (c.number >= count) continue;  // added after this row was written
    RawValue& v = (*out)[i];
    // Column number 10 is bit 2 of mask byte 1. A set bit means a value is present or, for a
    // Boolean, true.
    v.present = (mask[c.number / 8] >> (c.number % 8)) & 1;
    if (c.is_boolean() || !v.present) continue;
    if (c.is_fixed()) {
      // Fixed offsets don't include the leading count byte, so offset 4 is byte 5 of the row.
      size_t start = 1 + size_t{c.fixed_offset};
      if (start + c.length > data_end) return BadRow(where, "column '" + c.name + "' runs past the row");
      v.bytes = row.substr(start, c.length);
    } else {
      // A column needs its own offset and the next one. With v = 2 there are three offsets, so
      // only slots 0 and 1 can be read.
      if (size_t{c.var_index} + 1 >= offsets.size()) {
        v.present = false;  // beyond this row's variable columns
        continue;
      }
      uint32_t a = offsets[c.var_index];
      uint32_t b = offsets[c.var_index + 1];
      v.bytes = row.substr(a, b - a);
    }
  }
  return Status::OK();
}

Status DecodeValue(const ColumnDef& col, const RawValue& raw, const DecodeContext& ctx,
                   Variant* out) {
  // Must come before the null test: a clear bit means False for a Boolean, never Null.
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
    case ColumnType::kBinary:
      *out = Binary{std::string(b)};
      return Status::OK();
    case ColumnType::kText: {
      CodePage scratch;
      *out = TextCodePage(col, ctx, &scratch).ToUtf8(b);
      return Status::OK();
    }
    case ColumnType::kMemo:
    case ColumnType::kOle: {
      std::string data;
      // For these types the row's bytes are input to ReadLongValue, not the value itself. Its
      // errors are returned before *out is set.
      JET_RETURN_IF_ERROR(ReadLongValue(ctx.pager, b, &data));
      if (col.type == ColumnType::kOle) {
        *out = Binary{std::move(data)};
      } else {
        CodePage scratch;
        *out = TextCodePage(col, ctx, &scratch).ToUtf8(data);
      }
      return Status::OK();
    }
    default:
      *out = Binary{std::string(b)};  // unknown type: hand out the bytes
      return Status::OK();
  }
}

Status PackRow(const TableDef& def, const std::vector<PackValue>& values, std::string* row) {
  (void)def;
  (void)values;
  (void)row;
  return Status::Error(err::kNotSupported, "Row packing is not available yet.");
}

Status EncodeValue(const ColumnDef& col, const Variant& value, const CodePage& code_page,
                   PackValue* out) {
  (void)col;
  (void)value;
  (void)code_page;
  (void)out;
  return Status::Error(err::kNotSupported, "Value encoding is not available yet.");
}

}  // namespace jet
