/*
 * Stubs for changing rows: each call returns err::kNotSupported with a message naming the
 * operation, ignores its unnamed arguments and therefore never writes through a caller's output
 * pointer.
 */
#include "db/table_writer.h"

namespace jet {

Status InsertRow(JetFile&, Table&, const RowValues&, RowId*) {
  return Status::Error(err::kNotSupported, "Row inserts are not available yet.");
}
Status UpdateRow(JetFile&, Table&, RowId, const RowValues&) {
  return Status::Error(err::kNotSupported, "Row updates are not available yet.");
}
Status DeleteRow(JetFile&, Table&, RowId) {
  return Status::Error(err::kNotSupported, "Row deletes are not available yet.");
}
Status NewRowValues(JetFile&, const Table&, std::vector<Variant>*) {
  return Status::Error(err::kNotSupported, "New rows are not available yet.");
}

}  // namespace jet
