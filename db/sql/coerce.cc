/*
 * Converts a value to a column type, or gives a short reason why it cannot. CoerceToColumn calls
 * ConvertToType, which settles Null and then hands over to a helper for the family of types; the
 * width is checked last, on the converted value. Numbers pass through Number, which keeps exact
 * kinds as integers scaled by 10^4 so that rounding them to a whole number or to Currency avoids
 * floating point. ConvertToType leaves its output alone on failure.
 */
#include "db/sql/coerce.h"

#include <cmath>
#include <limits>

#include "db/sql/value_text.h"

namespace jet::sql {
namespace {

constexpr int64_t kCurrencyScale = 10000;

// A number as read from any numeric kind: exact kinds (Yes/No, Byte,
// Integer, Long, Currency) keep a scaled integer, the others a double.
struct Number {
  bool exact = false;
  int64_t scaled = 0;  // value × 10^4, when exact
  double value = 0;

  double AsDouble() const { return exact ? static_cast<double>(scaled) / kCurrencyScale : value; }
};

Number Exact(int64_t whole) { return Number{true, whole * kCurrencyScale, 0}; }
Number Inexact(double v) { return Number{false, 0, v}; }

// Adding a half and taking the floor rounds ties upward; an odd result on a tie is then stepped
// back to the even neighbour. 2.5 gives 3, then 2; 3.5 gives 4 and stays; -1.5 gives -1, then -2.
double RoundHalfEven(double x) {
  double r = std::floor(x + 0.5);
  if (r - x == 0.5 && std::fmod(r, 2.0) != 0) r -= 1;
  return r;
}

// Yes is -1 in Jet's arithmetic.
bool ToNumber(const Variant& v, Number* out) {
  if (const auto* b = std::get_if<bool>(&v)) return *out = Exact(*b ? -1 : 0), true;
  if (const auto* u = std::get_if<uint8_t>(&v)) return *out = Exact(*u), true;
  if (const auto* s = std::get_if<int16_t>(&v)) return *out = Exact(*s), true;
  if (const auto* l = std::get_if<int32_t>(&v)) return *out = Exact(*l), true;
  if (const auto* c = std::get_if<Currency>(&v)) return *out = Number{true, c->scaled, 0}, true;
  if (const auto* f = std::get_if<float>(&v)) return *out = Inexact(*f), true;
  if (const auto* d = std::get_if<double>(&v)) return *out = Inexact(*d), true;
  if (const auto* t = std::get_if<DateTime>(&v)) return *out = Inexact(t->days), true;
  return false;
}

// Text read as a Currency exactly, rounding half to even at the fourth
// decimal; an exponent goes through double.
bool ParseCurrencyText(std::string_view text, int64_t* scaled) {
  double check = 0;
  // The digit loop below relies on this check: it takes each character but the point as a digit
  // without testing it.
  if (!ParseNumberText(text, &check)) return false;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.find_first_of("eE") != std::string_view::npos) {
    double r = RoundHalfEven(check * kCurrencyScale);
    // The limit sits just below 2^63, so the cast cannot overflow; the negated comparison turns
    // away NaN as well.
    if (!(std::fabs(r) < 9.2233720368547e18)) return false;
    *scaled = static_cast<int64_t>(r);
    return true;
  }
  bool negative = text.front() == '-';
  if (text.front() == '-' || text.front() == '+') text.remove_prefix(1);
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t acc = 0;
  int decimals = -1;  // -1 until the point
  int next_digit = -1;
  bool sticky = false;
  // Appends a digit unless the result would exceed 2^63. That is one more than int64_t's maximum,
  // because a negative amount may reach it; the sign is considered at the end.
  auto push = [&acc](int d) {
    if (acc > (kMax + 1 - static_cast<uint64_t>(d)) / 10) return false;
    acc = acc * 10 + static_cast<uint64_t>(d);
    return true;
  };
  for (char c : text) {
    if (c == '.') {
      decimals = 0;
      continue;
    }
    int d = c - '0';
    // The fifth decimal is held for rounding. Of the later ones it only matters whether one is
    // non-zero, which separates an exact half from something above it.
    if (decimals >= 4) {
      if (next_digit < 0) {
        next_digit = d;
      } else if (d != 0) {
        sticky = true;
      }
      continue;
    }
    if (!push(d)) return false;
    if (decimals >= 0) ++decimals;
  }
  // Pads to four decimals so that acc is scaled by 10^4 whatever was written: 12.5 arrives as 125
  // with one decimal and gets three zeros, 125000.
  for (int i = decimals < 0 ? 0 : decimals; i < 4; ++i)
    if (!push(0)) return false;
  // 1.00005 leaves acc at 10000 with next digit 5 and nothing after: a tie, and acc is even, so it
  // stays. 1.00015 has acc 10001, odd, and goes to 10002. 1.000051 sets sticky and goes up to
  // 10001.
  if (next_digit > 5 || (next_digit == 5 && (sticky || (acc & 1)))) ++acc;
  if (acc > kMax + (negative ? 1 : 0)) return false;
  *scaled = negative ? static_cast<int64_t>(0 - acc) : static_cast<int64_t>(acc);
  return true;
}

// The output may be written even when the result is false, so callers must not use it then.
bool ToWhole(const Number& n, int64_t lo, int64_t hi, int64_t* out) {
  if (n.exact) {
    int64_t q = n.scaled / kCurrencyScale, r = n.scaled % kCurrencyScale;
    // Division truncates toward zero, so a negative remainder is turned into a floor and a
    // positive remainder; one tie rule then serves both signs. -2.5 is -25000: q -2 and r -5000
    // become -3 and 5000, and the odd q steps up to -2.
    if (r < 0) {
      q -= 1;
      r += kCurrencyScale;
    }
    if (r > kCurrencyScale / 2 || (r == kCurrencyScale / 2 && (q & 1))) ++q;
    *out = q;
  } else {
    double r = RoundHalfEven(n.value);
    // Checked before the cast, because casting a double beyond int64_t's range is undefined; NaN
    // fails the comparisons and is refused.
    if (!(r >= static_cast<double>(lo) && r <= static_cast<double>(hi))) return false;
    *out = static_cast<int64_t>(r);
  }
  return *out >= lo && *out <= hi;
}

bool HexDigit(char c, int* v) {
  if (c >= '0' && c <= '9') return *v = c - '0', true;
  if (c >= 'a' && c <= 'f') return *v = c - 'a' + 10, true;
  if (c >= 'A' && c <= 'F') return *v = c - 'A' + 10, true;
  return false;
}

// "{00112233-4455-6677-8899-AABBCCDDEEFF}": the first three groups are
// stored little-endian, the last two as written.
bool ParseGuidText(std::string_view s, Guid* out) {
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  if (s.size() != 36) return false;
  uint8_t b[16];
  size_t k = 0;
  // The groups have even lengths, so a pair of digits never straddles a dash and i + 1 stays
  // within the 36 characters.
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i++] != '-') return false;
      continue;
    }
    int hi = 0, lo = 0;
    if (!HexDigit(s[i], &hi) || !HexDigit(s[i + 1], &lo)) return false;
    b[k++] = static_cast<uint8_t>(hi * 16 + lo);
    i += 2;
  }
  // Entry i names the written byte that is stored at i, which reverses the first group and swaps
  // the next two: 00112233 is stored as 33 22 11 00.
  static const int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) out->bytes[i] = b[kOrder[i]];
  return true;
}

std::string FormatGuid(const Guid& g) {
  // The same table as in ParseGuidText undoes its reordering, since the permutation is its own
  // inverse.
  static const int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  static const char* kHex = "0123456789ABCDEF";
  std::string out = "{";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    uint8_t b = g.bytes[kOrder[i]];
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out + "}";
}

// Counts the bytes that do not continue a UTF-8 sequence, so a two-byte letter counts as one
// character.
size_t CountChars(std::string_view utf8) {
  size_t n = 0;
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

bool Fail(std::string* why, const std::string& reason) {
  *why = reason;
  return false;
}

bool ToNumericType(const Variant& v, ColumnType type, Variant* out, std::string* why) {
  const std::string range = std::string("out of range for ") + ColumnTypeName(type);
  Number n;
  if (const auto* s = std::get_if<std::string>(&v)) {
    // Currency text bypasses Number, as a double could not hold all its digits. On failure a
    // second parse tells a number that is too large from text that is no number.
    if (type == ColumnType::kCurrency) {
      int64_t scaled = 0;
      if (!ParseCurrencyText(*s, &scaled)) {
        double d = 0;
        return Fail(why, ParseNumberText(*s, &d) ? range : "not a number");
      }
      *out = Currency{scaled};
      return true;
    }
    double d = 0;
    if (!ParseNumberText(*s, &d)) return Fail(why, "not a number");
    n = Inexact(d);
  } else if (!ToNumber(v, &n)) {
    return Fail(why, std::string("not convertible to ") + ColumnTypeName(type));
  }
  int64_t whole = 0;
  switch (type) {
    case ColumnType::kByte:
      if (!ToWhole(n, 0, 255, &whole)) return Fail(why, range);
      *out = static_cast<uint8_t>(whole);
      return true;
    case ColumnType::kInteger:
      if (!ToWhole(n, -32768, 32767, &whole)) return Fail(why, range);
      *out = static_cast<int16_t>(whole);
      return true;
    case ColumnType::kLong:
      if (!ToWhole(n, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                   &whole))
        return Fail(why, range);
      *out = static_cast<int32_t>(whole);
      return true;
    case ColumnType::kCurrency: {
      if (n.exact) return *out = Currency{n.scaled}, true;
      double r = RoundHalfEven(n.value * kCurrencyScale);
      if (!(std::fabs(r) < 9.2233720368547e18)) return Fail(why, range);
      *out = Currency{static_cast<int64_t>(r)};
      return true;
    }
    case ColumnType::kSingle: {
      double d = n.AsDouble();
      if (!(std::fabs(d) <= std::numeric_limits<float>::max())) return Fail(why, range);
      *out = static_cast<float>(d);
      return true;
    }
    // Of the types ConvertToType sends here only Double is left, and it takes the value with no
    // range check.
    default: *out = n.AsDouble(); return true;
  }
}

// A DateTime is copied as it stands; text and numbers become a day count that must lie in range.
// The upper end is exclusive, which admits times on the last day: 2958465.75 passes, 2958466 does
// not.
bool ToDate(const Variant& v, Variant* out, std::string* why) {
  if (std::holds_alternative<DateTime>(v)) return *out = v, true;
  double days = 0;
  if (const auto* s = std::get_if<std::string>(&v)) {
    if (!ParseDateText(*s, &days)) return Fail(why, "not a date (use yyyy-mm-dd or m/d/yyyy)");
  } else {
    Number n;
    // Yes/No is refused by hand, since ToNumber would read it as day -1 or 0.
    if (std::holds_alternative<bool>(v) || !ToNumber(v, &n))
      return Fail(why, "not convertible to Date/Time");
    days = n.AsDouble();
  }
  // Jet's dates run from year 100 to 9999.
  if (!(days >= -657434.0 && days < 2958466.0)) return Fail(why, "out of range for Date/Time");
  *out = DateTime{days};
  return true;
}

bool ToBool(const Variant& v, Variant* out, std::string* why) {
  if (const auto* s = std::get_if<std::string>(&v)) {
    bool b = false;
    if (!ParseBoolText(*s, &b)) return Fail(why, "not a Yes/No value");
    return *out = b, true;
  }
  Number n;
  if (!ToNumber(v, &n)) return Fail(why, "not convertible to Yes/No");
  *out = n.AsDouble() != 0;
  return true;
}

}  // namespace

bool ConvertToType(const Variant& value, ColumnType type, Variant* out, std::string* why) {
  if (IsNull(value)) return *out = Null{}, true;
  switch (type) {
    case ColumnType::kBoolean: return ToBool(value, out, why);
    case ColumnType::kByte:
    case ColumnType::kInteger:
    case ColumnType::kLong:
    case ColumnType::kCurrency:
    case ColumnType::kSingle:
    case ColumnType::kDouble: return ToNumericType(value, type, out, why);
    case ColumnType::kDateTime: return ToDate(value, out, why);
    case ColumnType::kText:
    case ColumnType::kMemo:
      // ValueToText would return the raw bytes of a Binary, so it is stopped first.
      if (std::holds_alternative<Binary>(value)) return Fail(why, "binary data is not text");
      *out = ValueToText(value);
      return true;
    case ColumnType::kBinary:
    case ColumnType::kOle:
      if (!std::holds_alternative<Binary>(value)) return Fail(why, "not binary data");
      *out = value;
      return true;
    case ColumnType::kGuid: {
      if (std::holds_alternative<Guid>(value)) return *out = value, true;
      const auto* s = std::get_if<std::string>(&value);
      Guid g;
      if (s == nullptr || !ParseGuidText(*s, &g)) return Fail(why, "not a Replication ID");
      *out = g;
      return true;
    }
    case ColumnType::kNumeric: break;
  }
  return Fail(why, std::string(ColumnTypeName(type)) + " columns are not supported");
}

Status CoerceToColumn(const Variant& value, const ColumnInfo& column, Variant* out) {
  return CoerceToColumn(value, column.name, column.type, column.max_chars, out);
}

// Converts into a local, so that the caller's value changes only when both the conversion and the
// width check succeed.
Status CoerceToColumn(const Variant& value, std::string_view name, ColumnType type, int max_chars,
                      Variant* out) {
  std::string why;
  Variant converted;
  if (!ConvertToType(value, type, &converted, &why))
    return Status::Error(err::kTypeMismatch, "Data type mismatch: " + DescribeValue(value) +
                                                 " cannot be stored in column '" +
                                                 std::string(name) + "' (" + ColumnTypeName(type) +
                                                 "): " + why + ".");
  // Measured after conversion: the Long 12345 is five characters wide and does not fit a Text
  // column of four. Memo and OLE Object leave the width at 0 and so never fail here, and a
  // max_chars of 0 or less turns the check off.
  size_t width = 0;
  if (type == ColumnType::kText)
    if (const auto* s = std::get_if<std::string>(&converted)) width = CountChars(*s);
  if (type == ColumnType::kBinary)
    if (const auto* b = std::get_if<Binary>(&converted)) width = b->bytes.size();
  if (max_chars > 0 && width > static_cast<size_t>(max_chars))
    return Status::Error(err::kFieldTooSmall,
                         "The field is too small to accept the amount of data you attempted "
                         "to add: column '" +
                             std::string(name) + "' holds " + std::to_string(max_chars) +
                             ", the value has " + std::to_string(width) + ".");
  *out = std::move(converted);
  return Status::OK();
}

std::string ValueToText(const Variant& value) {
  struct Visitor {
    std::string operator()(const Null&) const { return ""; }
    // Without this overload a bool would promote to int and read 1 instead of True.
    std::string operator()(bool b) const { return b ? "True" : "False"; }
    std::string operator()(uint8_t v) const { return std::to_string(v); }
    std::string operator()(int16_t v) const { return std::to_string(v); }
    std::string operator()(int32_t v) const { return std::to_string(v); }
    std::string operator()(const Currency& c) const { return FormatCurrency(c.scaled); }
    std::string operator()(float f) const { return FormatSingle(f); }
    std::string operator()(double d) const { return FormatDouble(d); }
    std::string operator()(const DateTime& t) const { return FormatDate(t.days); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const Binary& b) const { return b.bytes; }
    std::string operator()(const Guid& g) const { return FormatGuid(g); }
  };
  return std::visit(Visitor{}, value);
}

std::string DescribeValue(const Variant& value) {
  if (IsNull(value)) return "Null";
  if (const auto* s = std::get_if<std::string>(&value)) {
    // Cuts to 57 bytes plus three dots, 60 in all; text of exactly 60 is shown whole.
    std::string shown = s->size() > 60 ? s->substr(0, 57) + "..." : *s;
    return "'" + shown + "'";
  }
  if (const auto* b = std::get_if<Binary>(&value))
    return "binary data (" + std::to_string(b->bytes.size()) + " bytes)";
  if (std::holds_alternative<DateTime>(value)) return "#" + ValueToText(value) + "#";
  return ValueToText(value);
}

}  // namespace jet::sql
