// The CSV reader of `jetdb import`: RFC 4180, with every departure from it
// an error that says what is wrong.
//
// Accepted: fields separated by commas; records ended by CR LF, LF or CR
// (mixed in one file too), the last one with or without an end; a UTF-8
// byte-order mark before the first record, skipped; quoted fields holding
// commas, line ends (kept as written) and doubled quotes. Spaces are part of
// a field. An empty unquoted field is Null; "" is empty text. An empty line
// is a record of one Null field.
//
// Errors, each naming its field: a quote inside an unquoted field (`a"b`),
// anything but a comma or a line end after a closing quote (`"a"b`), and a
// quote still open at the end of the input.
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
  explicit CsvReader(std::istream& in) : in_(*in.rdbuf()) {}
  // Reads the next record. False at the end of the input, and after an
  // error (nothing more is read). A malformed record returns true with
  // *error saying what is wrong; *error is empty otherwise.
  [[nodiscard]] bool Next(std::vector<CsvField>* record, std::string* error);
  // The 1-based physical line where the last record read began: a record
  // whose quoted fields hold line ends spans several.
  int line() const { return record_line_; }

 private:
  int Get();
  int Peek();
  void SkipByteOrderMark();
  // Counts the line end `c` (CR LF once, as the LF is read next).
  void CountLineEnd(int c);
  // One field starting with `*c`; on return *c is what follows it.
  bool ReadField(int* c, size_t number, CsvField* out, std::string* error);
  bool ReadQuoted(int* c, size_t number, std::string* out, std::string* error);

  std::streambuf& in_;
  // Bytes read ahead at the start that were no byte-order mark.
  std::string pending_;
  size_t pending_pos_ = 0;
  bool started_ = false;
  bool failed_ = false;
  int line_ = 1;
  int record_line_ = 0;
};

// What is wrong with a header of column names, or "" when nothing is: every
// column named, none twice (letter case ignored, as Jet compares names).
std::string HeaderProblem(const std::vector<CsvField>& header);

// What is wrong with `record` under a header of `columns` names (more or
// fewer fields), or "".
std::string ShapeProblem(const std::vector<CsvField>& record, size_t columns);

}  // namespace jetdb
