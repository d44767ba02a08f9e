// Column properties the engine enforces on writes: DefaultValue, Required,
// AllowZeroLength. Access keeps them in the table's property blob, the LvProp
// column of the table's MSysObjects row; the blob's format is described where
// it is decoded.
//
// A property that is absent means: no default, not required, zero-length text
// allowed (a column made by a Create Table statement without options takes
// "", as Jet's own DDL columns do).
//
// Defaults. DefaultValue is an expression text. These are evaluated:
//   - literals: numbers (optionally signed), "text" or 'text', #date#,
//     Yes/No/True/False/On/Off, Null; converted to the column's type;
//   - the functions Date(), Time(), Now() (the local clock) and GenGUID()
//     (a new random GUID), with or without a leading '='.
// Any other expression (arithmetic, other functions, references) is not
// evaluated: the column is left Null, as if it had no default.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/schema/jet_file.h"
#include "db/status.h"
#include "db/record/table.h"
#include "db/record/table_def.h"
#include "db/variant.h"

namespace jet {

struct ColumnProperties {
  std::optional<std::string> default_value;  // the DefaultValue text (UTF-8), as stored
  bool required = false;
  bool allow_zero_length = true;
  // The default as evaluated when the properties were read, when it reads no
  // clock and makes no GUID (a literal); it stands for a column of
  // `constant_type` only. Saves parsing the text again for every new row.
  std::optional<Variant> constant_default;
  ColumnType constant_type = ColumnType::kText;
};

// The properties of every column of `table`, indexed like def().columns.
// A table without a property blob has every column at the defaults above.
Status ReadColumnProperties(JetFile& file, const Table& table, std::vector<ColumnProperties>* out);

// Evaluates the DefaultValue text for `column`. *out is Null when the
// expression is not one of those evaluated (see above); err::kTypeMismatch
// when a literal does not convert to the column's type. *constant (optional)
// tells whether another evaluation would give the same value (no Now(),
// Date(), Time() or GenGUID()).
Status EvaluateDefault(const ColumnDef& column, std::string_view expression,
                       const CodePage& code_page, Variant* out, bool* constant = nullptr);

// The default a new row takes in `column` (Null when it has none): the value
// kept in `props` when it is constant and for this column type, else
// evaluated now.
Status DefaultOf(const ColumnDef& column, const ColumnProperties& props, const CodePage& code_page,
                 Variant* out);

}  // namespace jet
