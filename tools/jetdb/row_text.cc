/*
 * Builds one CSV or JSON line per row from the row's raw column values. The constructor works out
 * each column's kind, least size, name text and code page once, so Append only looks them up. For
 * each column Append first tries PutValue, which writes into a stack buffer; when that returns
 * nullptr, the buffer is flushed and AppendValue writes to the output string instead, so the two
 * must agree on the text of a value. dates_, text_ and value_ are scratch state changed by Append,
 * which is why WriteRows gives its writing thread a RowText of its own.
 */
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
  // Copied because a value in a row need not be aligned for T. The caller must have checked that b
  // holds at least sizeof(T) bytes, as the tests against c.size do.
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
  // Without the cast, a byte from 0x80 up would be a negative index where char is signed.
  for (char ch : bytes)
    if (special[static_cast<unsigned char>(ch)]) return false;
  return true;
}

// Whether any of the 8 bytes of w is special, a word at a time (export
// tests every text value): outside ASCII, '"', and in JSON '\\' and control
// characters. Exact, as IsPlain on the same bytes.
inline bool WordHasSpecial(uint64_t w, bool json) {
  constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
  auto has_byte = [&](unsigned char c) {
    // A byte equal to c becomes 0 in x, and taking 1 from it sets its high bit: for '"', 0x22 ^
    // 0x22 = 0, then 0 - 1 = 0xFF. The borrow can also mark a 0x01 byte just above, but only when
    // a real match lies below it, so the yes or no is still exact.
    const uint64_t x = w ^ (kOnes * c);
    return ((x - kOnes) & ~x & kHigh) != 0;
  };
  if ((w & kHigh) != 0 || has_byte('"')) return true;
  if (!json) return false;
  // With bytes from 0x80 up already ruled out, taking 0x20 sets the high bit just for control
  // characters: 0x1F gives 0xFF, 0x20 gives 0. A borrow starts only at such a byte, so it cannot
  // cause a false yes.
  return has_byte('\\') || ((w - kOnes * 0x20) & ~w & kHigh) != 0;
}

// Words that overlap where the text is no whole number of them: a byte
// tested twice is tested the same.
inline bool IsPlainText(std::string_view bytes, bool json) {
  const size_t n = bytes.size();
  if (n < 4) return IsPlain(bytes, json ? kSpecial.json : kSpecial.csv);
  // For 6 bytes, a covers 0 to 3 and b covers 2 to 5.
  if (n < 8) {
    uint32_t a, b;
    std::memcpy(&a, bytes.data(), 4);
    std::memcpy(&b, bytes.data() + n - 4, 4);
    return !WordHasSpecial(uint64_t{a} << 32 | b, json);
  }
  uint64_t w;
  // Stops short of the last word, which is read from the end below: 20 bytes are tested at 0, 8
  // and 12, and 8 bytes by the final read alone. No read passes the end of the text.
  for (size_t i = 0; i + 8 < n; i += 8) {
    std::memcpy(&w, bytes.data() + i, 8);
    if (WordHasSpecial(w, json)) return false;
  }
  std::memcpy(&w, bytes.data() + n - 8, 8);
  return !WordHasSpecial(w, json);
}

}  // namespace

RowText::RowText(const jet::Table& table, const std::vector<size_t>& columns, bool json)
    : table_(table), json_(json) {
  for (size_t i : columns) {
    columns_.push_back(Describe(table, i, json));
    // One such column is enough to keep the whole export on one thread.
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
  // A type not in the table stays kGeneral. Size 0 means no stored length counts as too short.
  for (const Form& f : kForms)
    if (def.type == f.type) c.kind = f.kind, c.size = f.size;
  // The engine's choice of code page for a column's text (db/record/row.cc).
  if (c.kind == Kind::kText && def.code_page != 0 && def.code_page != c.code_page.number()) {
    // If the column's own page is not available, the table's stays in use.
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

// Most lines are made whole in `line`; a value PutValue leaves to
// AppendValue is appended after what came before it.
Status RowText::Append(const std::vector<jet::RawValue>& raw, std::string* out) {
  char line[kLineRoom];
  char* const end = line + kLineRoom;
  char* p = line;
  auto flush = [&] {
    out->append(line, p);
    p = line;
  };
  if (json_) *p++ = '{';
  for (size_t i = 0; i < columns_.size(); ++i) {
    const Column& c = columns_[i];
    // PutValue stores short values without checking for room, so the room is made here. CSV counts
    // the name too, though it writes none, which merely flushes sooner.
    if (static_cast<size_t>(end - p) < 1 + c.name.size() + kValueRoom) flush();
    if (i) *p++ = ',';
    // A name too long even for an empty buffer goes straight to *out, after a flush that keeps the
    // brace or comma ahead of it.
    if (json_ && c.name.size() + kValueRoom > kLineRoom) {
      flush();
      out->append(c.name);
    } else if (json_) {
      std::memcpy(p, c.name.data(), c.name.size());
      p += c.name.size();
    }
    // raw holds the table's columns in definition order, not in output order.
    const jet::RawValue& value = raw[c.index];
    if (char* put = PutValue(c, value, p, end)) {
      p = put;
      continue;
    }
    flush();
    JET_RETURN_IF_ERROR(AppendValue(c, value, out));
  }
  // A text value may have filled the buffer to its last byte.
  if (end - p < 2) flush();
  std::memcpy(p, json_ ? "}\n" : "\r\n", 2);
  p += 2;
  flush();
  return Status::OK();
}

namespace {

char* PutText(std::string_view text, char* p) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

template <typename T>
char* PutInteger(T v, char* p, char* end) {
  return std::to_chars(p, end, v).ptr;
}

}  // namespace

inline char* RowText::PutValue(const Column& c, const jet::RawValue& raw, char* p, char* end) {
  if (c.kind == Kind::kBoolean) {
    // A boolean's value is its presence flag, so this comes before the null test: an absent one is
    // false, not null.
    if (json_) return PutText(raw.present ? "true" : "false", p);
    *p++ = raw.present ? '1' : '0';
    return p;
  }
  // In CSV a null is an empty field: p comes back unmoved, which still counts as written. An empty
  // text differs, as it gets its two quotes.
  if (!raw.present) return json_ ? PutText("null", p) : p;
  const std::string_view b = raw.bytes;
  if (c.kind == Kind::kGeneral || b.size() < c.size) return nullptr;
  switch (c.kind) {
    case Kind::kByte: return PutInteger(unsigned{static_cast<uint8_t>(b[0])}, p, end);
    case Kind::kInteger: return PutInteger(int{Load<int16_t>(b)}, p, end);
    case Kind::kLong: return PutInteger(Load<int32_t>(b), p, end);
    case Kind::kSingle: {
      const float v = Load<float>(b);
      // JSON has no form for infinity or NaN.
      if (!std::isfinite(v)) return json_ ? PutText("null", p) : p;
      // Formatted as a float, not widened: 0.1f gives 0.1, where a double would give
      // 0.10000000149011612.
      return std::to_chars(p, end, v).ptr;
    }
    case Kind::kDouble: {
      const double v = Load<double>(b);
      if (!std::isfinite(v)) return json_ ? PutText("null", p) : p;
      return PutShortest(v, p, end);
    }
    case Kind::kDate: {
      if (json_) *p++ = '"';  // the date's text needs no escapes
      // On nullptr the quote already stored does no harm: Append's own p has not moved, so the
      // byte is overwritten or dropped, and AppendDate writes the null or the empty field.
      p = dates_.Put(Load<double>(b), p);
      if (p == nullptr || !json_) return p;
      *p++ = '"';
      return p;
    }
    case Kind::kText:
      // The 2 is for the quotes.
      if (b.size() + 2 > static_cast<size_t>(end - p)) return nullptr;
      if (!IsPlainText(b, json_)) return nullptr;
      *p++ = '"';
      p = PutText(b, p);
      *p++ = '"';
      return p;
    case Kind::kCurrency:  // AppendValue's
    case Kind::kBoolean:
    case Kind::kGeneral: return nullptr;
  }
  return nullptr;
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
    // Values too short for their type come here as well, so that Decode reports the error rather
    // than Load reading past the end.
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
    // Takes back the opening quote, and whatever followed it, before writing null.
    out->resize(start);
    out->append("null");
  }
}

// Most text is ASCII with nothing to escape: its bytes are its text.
void RowText::AppendText(const Column& c, std::string_view bytes, std::string* out) {
  // Tested again because PutValue also turns away plain text that is merely too long: 3000 ASCII
  // letters never fit the 2048-byte buffer, yet need no conversion.
  if (IsPlainText(bytes, json_)) {
    out->push_back('"');
    out->append(bytes);
    out->push_back('"');
    return;
  }
  text_.clear();
  // Converted first, then escaped, since the escaping works on the UTF-8 text.
  c.code_page.AppendUtf8(bytes, &text_);
  if (json_)
    AppendJsonString(text_, out);
  else
    AppendCsvQuoted(text_, out);
}

}  // namespace jetdb
