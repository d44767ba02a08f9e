// RowText: jetdb export's CSV and JSON lines (format.h's forms) written
// straight from a row's stored bytes. Values of the common types go from
// their bytes to text without a Variant or a string of their own; memo, OLE,
// binary, GUID and numeric values go through the engine's decoding and
// format.h's general path, as do values too short for their type (which
// fail there with the engine's message).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/codepage.h"
#include "db/record/row.h"
#include "db/record/table.h"
#include "db/status.h"
#include "db/variant.h"
#include "tools/jetdb/format.h"

namespace jetdb {

class RowText {
 public:
  // `columns` index table.def().columns, in the order written. The table
  // must outlive this.
  RowText(const jet::Table& table, const std::vector<size_t>& columns, bool json);

  // Some column's values are read through the pager (memo, OLE): Append
  // must then run on the pager's thread.
  bool reads_pages() const { return reads_pages_; }
  // CSV: the line of column names; JSON: empty.
  std::string Header() const;
  // Appends the line of the row whose columns are `raw` (as CrackRow
  // gives them). On failure *out holds part of the line.
  jet::Status Append(const std::vector<jet::RawValue>& raw, std::string* out);

 private:
  enum class Kind : uint8_t {
    kBoolean,
    kByte,
    kInteger,
    kLong,
    kCurrency,
    kSingle,
    kDouble,
    kDate,
    kText,
    kGeneral,  // decoded, then format.h's Variant path
  };
  struct Column {
    size_t index = 0;  // into def().columns
    Kind kind = Kind::kGeneral;
    size_t size = 0;  // bytes a fixed value needs
    jet::CodePage code_page;
    std::string name;  // JSON: "name": ; CSV: the quoted header field
  };
  static Column Describe(const jet::Table& table, size_t index, bool json);
  // A line is made in a buffer on the stack and appended whole.
  static constexpr size_t kLineRoom = 2048;
  // The most any value PutValue writes takes but text (a double's 24, a
  // quoted date's 21, "false").
  static constexpr size_t kValueRoom = 64;
  // The value's text at p, straight from its bytes, returning its end;
  // nullptr (nothing written) when it takes AppendValue: text to convert or
  // escape, or longer than end - p, and the general path.
  char* PutValue(const Column& c, const jet::RawValue& raw, char* p, char* end);
  jet::Status AppendValue(const Column& c, const jet::RawValue& raw, std::string* out);
  void AppendNull(std::string* out) const;
  void AppendDate(double days, std::string* out);
  void AppendText(const Column& c, std::string_view bytes, std::string* out);

  const jet::Table& table_;
  bool json_;
  bool reads_pages_ = false;
  std::vector<Column> columns_;
  IsoDateWriter dates_;
  std::string text_;    // a text value that needs escaping
  jet::Variant value_;  // a value of the general path
};

}  // namespace jetdb
