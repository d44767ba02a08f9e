// Compare: the order of two values as Jet 3.5's comparison operators see it.
//
// - Null compared with anything is unknown (nullopt): three-valued logic.
// - Numbers compare by value across Byte, Integer, Long, Currency, Single
//   and Double; Yes/No counts as -1 (Yes) and 0 (No), as in Jet's
//   arithmetic; a Date/Time compares as its day number, with dates and
//   numbers alike. Exact kinds (Yes/No, Byte, Integer, Long, Currency)
//   compare exactly; the rest as doubles (a Single widens, so a Single 0.1
//   is not the Double 0.1, as in Jet).
// - Text compares in the General sort order on code-page bytes
//   (db/collation.h): letter case and trailing blanks ignored, accents not.
//   Text the code page cannot hold compares by its UTF-8 bytes instead.
// - Binary with Binary and Replication ID with Replication ID byte by byte.
// - Any other pair cannot be compared: nullopt (the evaluator rejects such
//   pairs before a scan with kTypeMismatch).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/codepage.h"
#include "db/variant.h"

namespace jet::sql {

enum class ValueClass { kNull, kNumber, kText, kBinary, kGuid };

// Yes/No and Date/Time are numbers here; Memo is text.
ValueClass ClassOf(const Variant& v);
ValueClass ClassOfType(ColumnType type);

// <0, 0, >0, or nullopt (see above).
std::optional<int> CompareValues(const Variant& a, const Variant& b, const CodePage& code_page);

// The text in code-page bytes: a view of `utf8` itself when it is ASCII,
// else converted into `*scratch`. False (and the UTF-8 bytes) when the code
// page cannot hold it.
[[nodiscard]] bool ToCodePage(std::string_view utf8, const CodePage& code_page,
                              std::string* scratch, std::string_view* out);

// Text order of two texts given in the same form: both code-page bytes, or
// both UTF-8 when either could not be converted.
int CompareTextBytes(std::string_view a, std::string_view b);

}  // namespace jet::sql
