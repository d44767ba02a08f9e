// Rows: the Jet 3 row format, cracked into per-column bytes and packed back.
//
//   [0]      column count of this row (older rows may have fewer columns)
//   [1..]    fixed area: each fixed column at 1 + its fixed offset, full size,
//            present even when the value is null
//   [..]     variable data, in variable-index order
//   then, read from the row's END (only when the table has variable columns):
//     null mask      (count + 7) / 8 bytes, last in the row; bit = column
//                    number; 1 = has a value (Boolean: 1 = True)
//     v              u8: variable columns stored in this row
//     jump table     (row length - 1) / 256 bytes
//     offsets        v + 1 u8 values, variable column 0 nearest the jump
//                    table; the last (lowest address) is EOD, the end of the
//                    variable data. True offset = byte + 256 * (jump entries
//                    at or below that offset's index).
// Jump entry j holds the index of the first offset whose true value is
// >= 256 * (j + 1); entries that point past the offsets are padding (0xFF).
// Without variable columns the row is count, fixed area, null mask.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/codepage.h"
#include "db/page/pager.h"
#include "db/status.h"
#include "db/record/table_def.h"
#include "db/variant.h"

namespace jet {

inline constexpr size_t kMaxRowSize = 2012;

// One column of a cracked row. For Boolean columns `present` is the value.
struct RawValue {
  bool present = false;
  std::string_view bytes;  // into the row; empty for null and Boolean
};

// The columns of one row, indexed like TableDef::columns. Columns the row
// does not have (added later, or beyond its variable count) are null.
// `where` names the file and row for messages.
Status CrackRow(const TableDef& def, std::string_view row, const std::string& where,
                std::vector<RawValue>* out);
// The same for `columns` only (indexes into def.columns): only their
// entries of *out, which must have def.columns.size() entries, are set, and
// of the variable-column table only EOD and their own entries are read
// (each checked to lie in order within the row; CrackRow checks them all).
// For tests that read a few columns of every row.
Status CrackColumns(const TableDef& def, std::string_view row, std::span<const size_t> columns,
                    const std::string& where, std::vector<RawValue>* out);
// One column (an index into def.columns) of many rows, cracked the same
// way without a message: Read is false exactly where CrackColumns fails
// for it. For scans testing one column of every row; they name the row only
// when it is damaged. What the column's definition says is read once, so
// that each row costs only the checks and the offsets that locate the
// column. Copies what it needs of `def`.
class ColumnReader {
 public:
  ColumnReader() = default;
  ColumnReader(const TableDef& def, size_t column);  // column < def.columns.size()
  [[nodiscard]] bool Read(std::string_view row, RawValue* out) const;

 private:
  bool has_var_ = false;  // the table's rows carry a variable-column table
  bool boolean_ = false;
  bool fixed_ = false;
  uint16_t number_ = 0;
  uint16_t var_index_ = 0;
  uint32_t start_ = 0;  // of a fixed column: 1 + its fixed offset
  uint32_t length_ = 0;
};

// Every column of many rows, cracked as CrackRow cracks them but without a
// message: Crack is false exactly where CrackRow fails, and otherwise sets
// *out as CrackRow does. For scans handing on whole rows (export, a seek's
// rows): what the definition says is read once, and the offsets are read
// into the stack. A row that fails is cracked again by CrackRow for its
// message. Copies what it needs of `def`.
class RowCracker {
 public:
  RowCracker() = default;
  explicit RowCracker(const TableDef& def) { Reset(def); }
  // Made again for `def`, keeping its room (a query opened again and again).
  void Reset(const TableDef& def);
  [[nodiscard]] bool Crack(std::string_view row, std::vector<RawValue>* out) const;
  // Whether CrackColumns of no columns succeeds: the count, the mask and
  // the variable-column table's size and end are sound. For scans that
  // test no column of a row before handing it on.
  [[nodiscard]] bool Sound(std::string_view row) const;

 private:
  enum class Kind : uint8_t { kBoolean, kFixed, kVariable };
  struct Column {
    Kind kind = Kind::kFixed;
    uint16_t number = 0;
    uint16_t var_index = 0;
    uint32_t start = 0;  // of a fixed column: 1 + its fixed offset
    uint32_t length = 0;
  };
  bool has_var_ = false;
  std::vector<Column> columns_;
};

// What decoding needs besides the bytes: long values are read through the
// pager, text converts with the column's code page or else `code_page`.
struct DecodeContext {
  Pager* pager = nullptr;
  const CodePage* code_page = nullptr;
};
Status DecodeValue(const ColumnDef& col, const RawValue& raw, const DecodeContext& ctx,
                   Variant* out);

// Packing (the exact inverse of CrackRow). `values` is indexed like
// TableDef::columns and holds each column's stored bytes (already encoded;
// for Memo/OLE the long-value field). Fixed columns shorter than their length
// are zero-padded. Fails with err::kInvalidArgument when the row would exceed
// kMaxRowSize.
struct PackValue {
  bool present = false;
  std::string bytes;
};
Status PackRow(const TableDef& def, const std::vector<PackValue>& values, std::string* row);

// The stored bytes of a non-long value for column `col`. Text converts to the
// code page (err::kTypeMismatch when impossible) and must fit the column's
// length (err::kFieldTooSmall). `value` must already be of the column's type.
Status EncodeValue(const ColumnDef& col, const Variant& value, const CodePage& code_page,
                   PackValue* out);

}  // namespace jet
