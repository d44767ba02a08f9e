// A small RFC 4180 CSV reader for `jetdb import`.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace jetdb {

// One field: an empty unquoted field is Null (nullopt); "" is empty text.
using CsvField = std::optional<std::string>;

class CsvReader {
 public:
  explicit CsvReader(std::istream& in) : in_(in) {}
  // Reads the next record; false at the end of input. A quote left open at
  // the end of input sets *error.
  [[nodiscard]] bool Next(std::vector<CsvField>* record, std::string* error);
  // The 1-based line where the last record returned began.
  int line() const { return record_line_; }

 private:
  std::istream& in_;
  int line_ = 1;
  int record_line_ = 0;
};

}  // namespace jetdb
