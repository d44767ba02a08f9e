// Table writer: insert, change or delete one row the way Jet does, with
// everything that depends on the row kept valid.
//
// Each call is one change of the file. It begins a pager change and either
// commits it whole or rolls it back, so on any failure the file and `table`
// are exactly as they were before the call. Inside the change:
//   - values: on insert, columns not written take their DefaultValue
//     property (see column_properties.h for which defaults are evaluated) and
//     an AutoNumber column left unset or Null takes the table's next number;
//   - constraints: Required and AllowZeroLength (column properties) on the
//     whole row saved; indexes that refuse Nulls (primary keys, flag 0x08);
//     unique indexes, where a key with a Null column never collides and text
//     collides as the index compares it (case and trailing blanks ignored);
//     enforced relationships (relationships.h), checked once the row is in
//     its indexes, so a row may be its own parent;
//   - the row itself through Table (data pages, usage maps, long values,
//     TDEF row count and last AutoNumber);
//   - every real index of the table: the old entry removed, the new inserted
//     (an "ignore nulls" index holds no entry for a row whose key columns
//     are all Null); a new distinct key adds one to the index's statistic;
//   - relationships that cascade: the related rows of other tables changed or
//     deleted in the same change, with their own indexes and relationships.
//     Table objects the caller holds for those other tables see the change
//     after their Reload().
// Not enforced: ValidationRule properties (expressions) and table-level
// validation.
//
// Values are converted to their column's type as db/sql/coerce.h converts
// them (a Long for a Double column, "12" for a Text one); one that does not
// convert is err::kTypeMismatch.
// Errors carry Jet's numbers: kRequired, kZeroLength, kDuplicateKey,
// kIndexNull, kRelatedRecordRequired, kRelatedRecordsExist, kFieldTooSmall,
// kTypeMismatch, kNoCurrentRecord, kReadOnly, kCantLock, and kCorrupt when the
// file is damaged (an index without the row's entry, for instance).
#pragma once

#include <optional>
#include <vector>

#include "db/schema/jet_file.h"
#include "db/page/row_id.h"
#include "db/status.h"
#include "db/record/table.h"
#include "db/variant.h"

namespace jet {

// One entry per column of the table, indexed like TableDef::columns. An unset
// entry means "not written": the default on insert, unchanged on update. A
// shorter vector leaves the remaining columns unset.
using RowValues = std::vector<std::optional<Variant>>;

// Adds a row. *out (optional) receives where it was stored.
Status InsertRow(JetFile& file, Table& table, const RowValues& values, RowId* out = nullptr);

// Changes the set columns of the live row `id`. The row keeps its RowId (when
// it no longer fits its page it is moved and forwarded from its old place).
// Writing an AutoNumber column with a different value fails (Jet's 3164).
Status UpdateRow(JetFile& file, Table& table, RowId id, const RowValues& values);

// Deletes the live row `id` (its long values freed, its index entries removed,
// cascading deletes carried out).
Status DeleteRow(JetFile& file, Table& table, RowId id);

// The values a new row shows before it is saved (DAO's AddNew): each column's
// evaluated default, Null where it has none and for AutoNumber columns.
Status NewRowValues(JetFile& file, const Table& table, std::vector<Variant>* out);

}  // namespace jet
