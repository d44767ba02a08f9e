#include "tools/jetdb/row_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace jetdb {
namespace {

using jet::ColumnType;
using jet::Status;

template <typename T>
T Load(std::string_view b) {
  T v;
  std::memcpy(&v, b.data(), sizeof v);  // little-endian hosts only, like the file
  return v;
}

template <typename T>
void AppendInteger(T v, std::string* out) {
  char buf[24];
  out->append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// For each byte, whether text holding it is written other than as its
// bytes in quotes: outside ASCII (converted to UTF-8), or escaped ('"' in
// both forms, '\\' and control characters in JSON).
struct SpecialBytes {
  bool csv[256] = {};
  bool json[256] = {};
  constexpr SpecialBytes() {
    for (int b = 0x80; b < 256; ++b) csv[b] = json[b] = true;
    for (int b = 0; b < 0x20; ++b) json[b] = true;
    csv['"'] = json['"'] = json['\\'] = true;
  }
};
constexpr SpecialBytes kSpecial;

bool IsPlain(std::string_view bytes, const bool (&special)[256]) {
  for (char ch : bytes)
    if (special[static_cast<unsigned char>(ch)]) return false;
  return true;
}

}  // namespace

RowText::RowText(const jet::Table& table, const std::vector<size_t>& columns, bool json)
    : table_(table), json_(json) {
  for (size_t i : columns) {
    columns_.push_back(Describe(table, i, json));
    if (table.def().columns[i].is_long_value()) reads_pages_ = true;
  }
}

RowText::Column RowText::Describe(const jet::Table& table, size_t index, bool json) {
  const jet::ColumnDef& def = table.def().columns[index];
  Column c;
  c.index = index;
  c.name = json ? JsonString(def.name) + ":" : CsvQuote(def.name);
  c.code_page = table.code_page();
  struct Form {
    ColumnType type;
    Kind kind;
    size_t size;
  };
  static constexpr Form kForms[] = {
      {ColumnType::kBoolean, Kind::kBoolean, 0},   {ColumnType::kByte, Kind::kByte, 1},
      {ColumnType::kInteger, Kind::kInteger, 2},   {ColumnType::kLong, Kind::kLong, 4},
      {ColumnType::kCurrency, Kind::kCurrency, 8}, {ColumnType::kSingle, Kind::kSingle, 4},
      {ColumnType::kDouble, Kind::kDouble, 8},     {ColumnType::kDateTime, Kind::kDate, 8},
      {ColumnType::kText, Kind::kText, 0},
  };
  for (const Form& f : kForms)
    if (def.type == f.type) c.kind = f.kind, c.size = f.size;
  // The engine's choice of code page for a column's text (db/record/row.cc).
  if (c.kind == Kind::kText && def.code_page != 0 && def.code_page != c.code_page.number()) {
    jet::CodePage own;
    if (jet::CodePage::ForNumber(def.code_page, &own).ok()) c.code_page = own;
  }
  return c;
}

std::string RowText::Header() const {
  if (json_) return "";
  std::vector<std::string> names;
  for (const Column& c : columns_) names.push_back(c.name);
  return CsvRecord(names);
}

Status RowText::Append(const std::vector<jet::RawValue>& raw, std::string* out) {
  if (json_) out->push_back('{');
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (i) out->push_back(',');
    const Column& c = columns_[i];
    if (json_) out->append(c.name);
    JET_RETURN_IF_ERROR(AppendValue(c, raw[c.index], out));
  }
  out->append(json_ ? "}\n" : "\r\n");
  return Status::OK();
}

void RowText::AppendNull(std::string* out) const {
  if (json_) out->append("null");
}

Status RowText::AppendValue(const Column& c, const jet::RawValue& raw, std::string* out) {
  if (c.kind == Kind::kBoolean) {
    if (json_)
      out->append(raw.present ? "true" : "false");
    else
      out->push_back(raw.present ? '1' : '0');
    return Status::OK();
  }
  if (!raw.present) return AppendNull(out), Status::OK();
  const std::string_view b = raw.bytes;
  if (c.kind == Kind::kGeneral || b.size() < c.size) {
    JET_RETURN_IF_ERROR(table_.Decode(c.index, raw, &value_));
    if (json_)
      AppendJsonValue(value_, out);
    else
      AppendCsvValue(value_, out);
    return Status::OK();
  }
  switch (c.kind) {
    case Kind::kByte: AppendInteger(unsigned{static_cast<uint8_t>(b[0])}, out); break;
    case Kind::kInteger: AppendInteger(int{Load<int16_t>(b)}, out); break;
    case Kind::kLong: AppendInteger(Load<int32_t>(b), out); break;
    case Kind::kCurrency: AppendCurrencyText(jet::Currency{Load<int64_t>(b)}, out); break;
    case Kind::kSingle: {
      const float v = Load<float>(b);
      char buf[32];
      if (std::isfinite(v))
        out->append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
      else
        AppendNull(out);
      break;
    }
    case Kind::kDouble: {
      const double v = Load<double>(b);
      char buf[64];
      if (std::isfinite(v))
        out->append(buf, PutShortest(v, buf, buf + sizeof buf));
      else
        AppendNull(out);
      break;
    }
    case Kind::kDate: AppendDate(Load<double>(b), out); break;
    case Kind::kText: AppendText(c, b, out); break;
    case Kind::kBoolean:
    case Kind::kGeneral: break;  // handled above
  }
  return Status::OK();
}

void RowText::AppendDate(double days, std::string* out) {
  if (!json_) {
    (void)dates_.Append(days, out);  // no date: an empty field
    return;
  }
  const size_t start = out->size();
  out->push_back('"');  // the date's text needs no escapes
  if (dates_.Append(days, out)) {
    out->push_back('"');
  } else {
    out->resize(start);
    out->append("null");
  }
}

// Most text is ASCII with nothing to escape: its bytes are its text.
void RowText::AppendText(const Column& c, std::string_view bytes, std::string* out) {
  if (IsPlain(bytes, json_ ? kSpecial.json : kSpecial.csv)) {
    out->push_back('"');
    out->append(bytes);
    out->push_back('"');
    return;
  }
  text_.clear();
  c.code_page.AppendUtf8(bytes, &text_);
  if (json_)
    AppendJsonString(text_, out);
  else
    AppendCsvQuoted(text_, out);
}

}  // namespace jetdb
