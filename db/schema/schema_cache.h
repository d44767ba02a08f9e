// Schema cache: what row writes read of the schema besides the TDEF, read
// once per open database instead of once per row.
//
// Held: every relationship (MSysRelationships) and each table's column
// properties (its property blob), keyed by TDEF page.
// Kept until the open database changes its own catalog: JetFile::ReloadCatalog
// drops the cache, and Create Table, Create Index and a transaction's
// Rollback call it. As Jet, an open database does not see another process's
// schema changes until it is reopened; data pages (rows, indexes, TDEFs) are
// still read fresh for each change.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "db/schema/column_properties.h"
#include "db/schema/jet_file.h"
#include "db/schema/relationships.h"
#include "db/status.h"
#include "db/record/table.h"

namespace jet {

struct SchemaCache {
  bool relationships_loaded = false;
  std::vector<Relationship> relationships;
  std::map<uint32_t, std::vector<ColumnProperties>> properties;  // by TDEF page
};

// Every relationship of the database (see ReadRelationships). *out stays
// valid until the next ReloadCatalog.
Status CachedRelationships(JetFile& file, const std::vector<Relationship>** out);

// The column properties of `table`, indexed like def().columns (see
// ReadColumnProperties). *out stays valid until the next ReloadCatalog.
Status CachedColumnProperties(JetFile& file, const Table& table,
                              const std::vector<ColumnProperties>** out);

}  // namespace jet
