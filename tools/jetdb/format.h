// Text forms of column values for jetdb's CSV and JSON output.
//
// JSON: Null as null, numbers as numbers, Yes/No as true/false, dates as ISO
// 8601 ("1996-07-04T00:00:00"), binary and OLE as base64, Replication IDs as
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}". CSV: RFC 4180, text always quoted,
// Null as an empty field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/variant.h"

namespace jetdb {

std::string Base64(std::string_view bytes);
// Days since 1899-12-30 as Jet counts them: for negative values the integer
// part is the day and the fraction, taken as positive, the time of day.
std::string IsoDateTime(double days);
std::string GuidText(const jet::Guid& g);
std::string CurrencyText(const jet::Currency& c);  // "-12.3456", trailing zeros dropped
std::string JsonString(std::string_view utf8);

std::string JsonValue(const jet::Variant& v);
std::string CsvValue(const jet::Variant& v);

// The same texts appended to *out, for output written row after row
// without a string per value. AppendIsoDateTime appends nothing and returns
// false for a value that is no date.
[[nodiscard]] bool AppendIsoDateTime(double days, std::string* out);
void AppendCurrencyText(const jet::Currency& c, std::string* out);
void AppendJsonString(std::string_view utf8, std::string* out);
void AppendJsonValue(const jet::Variant& v, std::string* out);
void AppendCsvValue(const jet::Variant& v, std::string* out);
void AppendCsvQuoted(std::string_view text, std::string* out);

// The shortest text that reads back as v, exactly as std::to_chars writes
// it, at `first`; returns its end. Faster for the common values that are a
// whole number of ten-thousandths.
char* PutShortest(double v, char* first, char* last);

// AppendIsoDateTime's text for date after date, the date parts of the
// days seen kept (some thousands of days cover the dates of most tables).
class IsoDateWriter {
 public:
  [[nodiscard]] bool Append(double days, std::string* out);
  // The same text at p (room for kPutRoom), returning its end; nullptr,
  // having written nothing, for a value that is no date or whose year has
  // other than four digits (Append writes those).
  static constexpr size_t kPutRoom = 19;
  char* Put(double days, char* p);

 private:
  struct Day {
    bool known = false;
    bool four_digit_year = false;  // else AppendIsoDateTime writes it whole
    int64_t day = 0;
    char text[11] = {};  // "YYYY-MM-DDT"
  };
  static constexpr size_t kDays = 16384;  // 384 KiB, by day number modulo
  std::vector<Day> days_ = std::vector<Day>(kDays);
};

// One JSON object: {"name":value,...} in the given column order.
std::string JsonObject(const std::vector<std::string>& names,
                       const std::vector<jet::Variant>& values);
std::string CsvRecord(const std::vector<std::string>& fields);  // fields already formatted
std::string CsvQuote(std::string_view text);

}  // namespace jetdb
