/*
 * Loads relationships and column properties on first use and hands out pointers into the file's
 * own cache, so later calls on the same open database skip the read.
 */
#include "db/schema/schema_cache.h"

namespace jet {

Status CachedRelationships(JetFile& file, const std::vector<Relationship>** out) {
  SchemaCache& cache = file.schema_cache();
  if (!cache.relationships_loaded) {
    // Read into a local first, so a failed read leaves the cache unloaded and the next call tries
    // again.
    std::vector<Relationship> all;
    JET_RETURN_IF_ERROR(ReadRelationships(file, &all));
    cache.relationships = std::move(all);
    cache.relationships_loaded = true;
  }
  *out = &cache.relationships;
  return Status::OK();
}

Status CachedColumnProperties(JetFile& file, const Table& table,
                              const std::vector<ColumnProperties>** out) {
  SchemaCache& cache = file.schema_cache();
  auto it = cache.properties.find(table.def().page);
  // A column count that no longer matches is a table this cache never saw.
  if (it == cache.properties.end() || it->second.size() != table.def().columns.size()) {
    std::vector<ColumnProperties> props;
    JET_RETURN_IF_ERROR(ReadColumnProperties(file, table, &props));
    // Adding a map node moves no other, so pointers given out for other tables stay good.
    it = cache.properties.insert_or_assign(table.def().page, std::move(props)).first;
  }
  *out = &it->second;
  return Status::OK();
}

}  // namespace jet
