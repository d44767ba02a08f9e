/*
 * Reads one CSV record a character at a time, building each field and handing it to finish, which
 * decides between Null and text and resets the field state.
 */
#include "tools/jetdb/csv.h"

namespace jetdb {

bool CsvReader::Next(std::vector<CsvField>* record, std::string* error) {
  record->clear();
  error->clear();
  int c = in_.get();
  if (c == EOF) return false;
  record_line_ = line_;
  std::string field;
  bool quoted = false, any = false;
  auto finish = [&] {
    record->push_back(quoted || !field.empty() ? CsvField(field) : std::nullopt);
    field.clear();
    quoted = false;
    any = false;
  };
  while (true) {
    if (c == EOF) {
      // A last record needs no line break: "a," at the end of input gives "a" and then Null.
      if (any || quoted || !field.empty() || !record->empty()) finish();
      return true;
    }
    if (c == '"' && !any) {
      quoted = any = true;
      while (true) {
        c = in_.get();
        // The return is still true here, so a caller must look at *error before using the record,
        // which lacks the open field.
        if (c == EOF) {
          *error = "a quoted field is not closed";
          return true;
        }
        if (c == '\n') ++line_;
        if (c == '"') {
          if (in_.peek() == '"') {
            in_.get();
            field.push_back('"');
            continue;
          }
          break;
        }
        field.push_back(static_cast<char>(c));
      }
    } else if (c == ',') {
      finish();
    } else if (c == '\r' && in_.peek() == '\n') {
      // CR LF ends the record; the LF is read next.
    } else if (c == '\n') {
      ++line_;
      finish();
      return true;
    } else {
      any = true;
      field.push_back(static_cast<char>(c));
    }
    c = in_.get();
  }
}

}  // namespace jetdb
