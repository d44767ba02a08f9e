// Coercion: a value converted to a column's type, as a write or a
// comparison with that column needs it.
//
// Rules (those of Jet 3.5 / VBA conversion where the two agree; text is read
// with db/sql/value_text.h, the same in every locale):
// - Null stays Null (whether the column takes Null is the table's business).
// - To Byte, Integer, Long: numbers round half to even (Jet's CInt/CLng);
//   Yes is -1 and No 0; a date is its day number; text is read as a number.
//   Outside the type's range: kTypeMismatch.
// - To Currency: rounded half to even at the fourth decimal; text read exactly.
// - To Single, Double: numbers as they are (range-checked for Single).
// - To Date/Time: a date; a number is days; text is read as a date.
// - To Yes/No: 0 is No and any other number Yes; text as in ParseBoolText.
// - To Text and Memo: numbers and dates take their text forms (value_text.h),
//   Yes/No gives "True" or "False", a Replication ID "{...}". Text wider than
//   a Text column's width in characters: kFieldTooSmall.
// - To Binary and OLE Object: binary only; Binary's width in bytes is checked.
// - To Replication ID: a GUID, or its text "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
//   (braces optional).
#pragma once

#include <string>
#include <string_view>

#include "db/sql/names.h"
#include "db/status.h"
#include "db/variant.h"

namespace jet::sql {

// For a write: errors name the column and the value.
Status CoerceToColumn(const Variant& value, const ColumnInfo& column, Variant* out);
// The same for a column given by its parts (no ColumnInfo built for a
// value set field by field).
Status CoerceToColumn(const Variant& value, std::string_view name, ColumnType type, int max_chars,
                      Variant* out);

// The same conversion without any width check; false with a short reason
// ("not a number", "out of range for Integer") when it cannot be done.
[[nodiscard]] bool ConvertToType(const Variant& value, ColumnType type, Variant* out,
                                 std::string* why);

// The text form of any value (as a Text column would store it); Null is "".
std::string ValueToText(const Variant& value);

// How a value reads in an error message: 'abc', 12.5, #2026-12-18#, Null.
std::string DescribeValue(const Variant& value);

}  // namespace jet::sql
