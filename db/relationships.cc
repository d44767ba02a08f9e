/*
 * Clears the output and reports no relationships, gives an empty list of enforced ones, and
 * answers lookups of rows by value with err::kNotSupported after clearing their output.
 */
#include "db/relationships.h"

namespace jet {

Status ReadRelationships(JetFile&, std::vector<Relationship>* out) {
  out->clear();
  return Status::OK();
}

std::vector<const Relationship*> EnforcedRelationshipsOf(const std::vector<Relationship>&,
                                                         std::string_view, bool) {
  return {};
}

Status FindRowsWithValues(Table&, const std::vector<int>&, const std::vector<Variant>&, size_t,
                          std::vector<RowId>* out) {
  out->clear();
  return Status::Error(err::kNotSupported, "Row lookups are not available yet.");
}

}  // namespace jet
