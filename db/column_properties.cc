/*
 * Gives each column default-constructed properties and evaluates any default to Null, without
 * consulting the file or the expression.
 */
#include "db/column_properties.h"

namespace jet {

Status ReadColumnProperties(JetFile&, const Table& table, std::vector<ColumnProperties>* out) {
  out->assign(table.def().columns.size(), ColumnProperties());
  return Status::OK();
}

Status EvaluateDefault(const ColumnDef&, std::string_view, const CodePage&, Variant* out) {
  *out = Null();
  return Status::OK();
}

}  // namespace jet
