// Relationships: the referential integrity Jet enforces between tables.
//
// MSysRelationships holds one row per column pair of each relationship:
//   szRelationship      the relationship's name (an MSysObjects object of type 8)
//   grbit               flags: 0x00000001 one-to-one, 0x00000002 not enforced,
//                       0x00000100 cascade updates, 0x00001000 cascade deletes
//                       (0x01000000 / 0x02000000 are join types for display)
//   ccolumn, icolumn    number of column pairs, and this row's place among them
//   szObject, szColumn  the foreign (many) side: table and column
//   szReferencedObject, szReferencedColumn   the primary (one) side
// Jet also records an enforced relationship in both tables' TDEFs as a logical
// index of kind 2 (foreign key): related table type 1 on the primary side and
// 2 on the foreign side, the other table's TDEF page, the other side's logical
// index number and the two cascade bytes. The foreign side's logical index
// names the relationship; the primary side's has an internal name (".rC").
//
// The rules, as Jet applies them:
//   - a foreign row whose relationship columns are all non-Null needs a
//     primary row with equal values (equal as an index compares them: text
//     ignores letter case); a Null in any of them exempts the row;
//   - deleting a primary row that has foreign rows deletes them when the
//     relationship cascades deletes, and fails otherwise;
//   - changing a primary row's related columns, while foreign rows hold the
//     old values, changes those rows too when it cascades updates, and fails
//     otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/schema/jet_file.h"
#include "db/page/row_id.h"
#include "db/status.h"
#include "db/record/table.h"
#include "db/variant.h"

namespace jet {

inline constexpr uint32_t kRelationOneToOne = 0x00000001;
inline constexpr uint32_t kRelationNotEnforced = 0x00000002;
inline constexpr uint32_t kRelationCascadeUpdates = 0x00000100;
inline constexpr uint32_t kRelationCascadeDeletes = 0x00001000;

struct Relationship {
  std::string name;                          // UTF-8, as all names here
  uint32_t flags = 0;                        // grbit
  std::string primary_table;                 // szReferencedObject
  std::string foreign_table;                 // szObject
  std::vector<std::string> primary_columns;  // in icolumn order
  std::vector<std::string> foreign_columns;  // foreign_columns[i] refers to primary_columns[i]

  bool enforced() const { return (flags & kRelationNotEnforced) == 0; }
  bool cascade_updates() const { return (flags & kRelationCascadeUpdates) != 0; }
  bool cascade_deletes() const { return (flags & kRelationCascadeDeletes) != 0; }
};

// Every relationship of the database, enforced or not, in the order of their
// first row in MSysRelationships. A database without MSysRelationships has
// none. Rows that contradict each other (a column pair missing, two counts)
// are err::kCorrupt naming the file and relationship.
Status ReadRelationships(JetFile& file, std::vector<Relationship>* out);

// The enforced relationships in which the table `table_name` is the primary
// side (`as_primary`) or the foreign side; names compare as Jet compares text.
std::vector<const Relationship*> EnforcedRelationshipsOf(const std::vector<Relationship>& all,
                                                         std::string_view table_name,
                                                         bool as_primary);

// The live rows of `table` whose `columns` (indexes into def().columns) hold
// `values`, equal as an index compares them, at most `limit` of them (0 = all).
// Uses an index whose leading columns are exactly `columns` when there is
// one, a table scan otherwise.
Status FindRowsWithValues(Table& table, const std::vector<int>& columns,
                          const std::vector<Variant>& values, size_t limit,
                          std::vector<RowId>* out);

}  // namespace jet
