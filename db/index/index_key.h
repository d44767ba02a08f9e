// Index keys: the bytes a Jet 3 index stores for one row's key columns.
//
// Per key column a flag byte, then the value bytes:
//   flag 0x7F ascending value, 0x80 descending value,
//        0x00 ascending null,  0xFF descending null (no value bytes follow)
//   Byte                     the byte
//   Integer, Long, Currency  big-endian two's complement, top bit flipped
//   Single, Double, Date     big-endian IEEE; sign clear: flip the sign bit,
//                            sign set: invert every byte
//   Boolean                  never null: 0x00 True, 0xFF False
//   Text                     General97Key() of the code-page bytes
//   Binary, GUID             8-byte segments, each followed by 0x09, except the
//                            last, zero-padded and followed by its length 1..8;
//                            a GUID's first three fields are byte-swapped to
//                            big-endian first
// Descending inverts the value bytes (not the flag and, for Binary/GUID, not
// the 0x09 markers between segments).
//
// Every column's bytes are prefix-free, so the rows whose leading k columns
// equal some values are exactly the entries that start with the seek prefix
// of those values.
#pragma once

#include <span>
#include <string>

#include "db/codepage.h"
#include "db/status.h"
#include "db/variant.h"

namespace jet {

struct IndexKeyColumn {
  ColumnType type = ColumnType::kLong;
  bool ascending = true;
};

// Appends one column's flag and value bytes. Text arrives as UTF-8 and is
// converted with `cp`. Numeric values of another numeric type are accepted when
// they convert exactly. Fails with kTypeMismatch (value does not fit the
// column) or kNotSupported (a type no index can hold).
Status AppendKeyColumn(const IndexKeyColumn& column, const Variant& value, const CodePage& cp,
                       std::string* key);

// The same for a Text column whose value's General97Key (of its code-page
// bytes) is at hand: a condition keeps the keys of its text constants.
void AppendTextKeyColumn(const IndexKeyColumn& column, std::string_view general_key,
                         std::string* key);

// The flag byte that every value's bytes of the column begin with: the
// keys of its values, Null left out, are exactly those starting with it.
void AppendValueFlag(const IndexKeyColumn& column, std::string* key);

// One column's bytes from the value as the row stores it (little-endian
// numbers, code-page text, GUID as stored; `present` false = null, and for a
// Boolean column `present` is the value). Keys of stored text are exact even
// for code-page bytes that have no Unicode character.
Status AppendStoredKeyColumn(const IndexKeyColumn& column, bool present, std::string_view stored,
                             std::string* key);

// The whole key of a row: one value per index column, in index order.
Status EncodeIndexKey(std::span<const IndexKeyColumn> columns, std::span<const Variant> values,
                      const CodePage& cp, std::string* key);

// The key bytes of the leading values.size() columns (at most all of them).
Status EncodeSeekPrefix(std::span<const IndexKeyColumn> columns, std::span<const Variant> values,
                        const CodePage& cp, std::string* prefix);

}  // namespace jet
