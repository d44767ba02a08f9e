/*
 * Orders two values of the same class and gives no result where no order exists. CompareValues
 * classifies both sides with ClassOf, then compares numbers by value, text after ToCodePage has
 * put it in code-page bytes, and the remaining classes byte by byte. Nothing is kept between
 * calls; converted text lives in scratch strings the caller owns.
 */
#include "db/sql/compare.h"

#include <cstring>

#include "db/text/collation.h"

namespace jet::sql {
namespace {

// Exact kinds as value × 10^4 (a Long times 10^4 still fits in 64 bits).
bool ExactScaled(const Variant& v, int64_t* out) {
  if (const auto* b = std::get_if<bool>(&v)) return *out = *b ? -10000 : 0, true;
  if (const auto* u = std::get_if<uint8_t>(&v)) return *out = int64_t{*u} * 10000, true;
  if (const auto* s = std::get_if<int16_t>(&v)) return *out = int64_t{*s} * 10000, true;
  if (const auto* l = std::get_if<int32_t>(&v)) return *out = int64_t{*l} * 10000, true;
  if (const auto* c = std::get_if<Currency>(&v)) return *out = c->scaled, true;
  return false;
}

double AsDouble(const Variant& v) {
  int64_t scaled = 0;
  if (ExactScaled(v, &scaled)) return static_cast<double>(scaled) / 10000.0;
  if (const auto* f = std::get_if<float>(&v)) return *f;
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* t = std::get_if<DateTime>(&v)) return t->days;
  return 0;
}

// NaN would come out as 0, that is equal, so CompareNumbers has to screen it out first.
template <typename T>
int Sign(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

std::optional<int> CompareNumbers(const Variant& a, const Variant& b) {
  int64_t x = 0, y = 0;
  // Two exact values stay integers because a double has too few digits for a large Currency:
  // 900000000000000.0001 and 900000000000000.0002 differ here but would be equal as doubles.
  if (ExactScaled(a, &x) && ExactScaled(b, &y)) return Sign(x, y);
  double p = AsDouble(a), q = AsDouble(b);
  if (p != p || q != q) return std::nullopt;  // NaN orders with nothing
  return Sign(p, q);
}

int CompareBytes(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

ValueClass ClassOf(const Variant& v) {
  if (IsNull(v)) return ValueClass::kNull;
  if (std::holds_alternative<std::string>(v)) return ValueClass::kText;
  if (std::holds_alternative<Binary>(v)) return ValueClass::kBinary;
  if (std::holds_alternative<Guid>(v)) return ValueClass::kGuid;
  return ValueClass::kNumber;  // Yes/No, the numbers, Date/Time
}

ValueClass ClassOfType(ColumnType type) {
  switch (type) {
    case ColumnType::kText:
    case ColumnType::kMemo: return ValueClass::kText;
    case ColumnType::kBinary:
    case ColumnType::kOle: return ValueClass::kBinary;
    case ColumnType::kGuid: return ValueClass::kGuid;
    default: return ValueClass::kNumber;
  }
}

bool ToCodePage(std::string_view utf8, const CodePage& code_page, std::string* scratch,
                std::string_view* out) {
  bool ascii = true;
  for (unsigned char c : utf8)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  // ASCII text skips the conversion and its copy. Otherwise the result is a view into the scratch
  // string, which must outlive it and stay unchanged while it is used.
  if (ascii || code_page.FromUtf8(utf8, scratch).ok()) {
    *out = ascii ? utf8 : std::string_view(*scratch);
    return true;
  }
  *out = utf8;
  return false;
}

int CompareTextBytes(std::string_view a, std::string_view b) { return CompareText(a, b); }

std::optional<int> CompareValues(const Variant& a, const Variant& b, const CodePage& code_page) {
  ValueClass ca = ClassOf(a), cb = ClassOf(b);
  if (ca == ValueClass::kNull || cb == ValueClass::kNull || ca != cb) return std::nullopt;
  switch (ca) {
    case ValueClass::kNumber: return CompareNumbers(a, b);
    case ValueClass::kText: {
      const auto& sa = std::get<std::string>(a);
      const auto& sb = std::get<std::string>(b);
      std::string scratch_a, scratch_b;
      std::string_view va, vb;
      bool ok_a = ToCodePage(sa, code_page, &scratch_a, &va);
      bool ok_b = ToCodePage(sb, code_page, &scratch_b, &vb);
      // One side that fails to convert sends both back to UTF-8, so code-page bytes are never
      // compared with UTF-8 bytes.
      if (!(ok_a && ok_b)) return CompareTextBytes(sa, sb);
      return CompareTextBytes(va, vb);
    }
    case ValueClass::kBinary:
      return CompareBytes(std::get<Binary>(a).bytes, std::get<Binary>(b).bytes);
    case ValueClass::kGuid: {
      const auto& ga = std::get<Guid>(a).bytes;
      const auto& gb = std::get<Guid>(b).bytes;
      // This is the order of the stored bytes, not of the written text: {00000100-...} begins 00
      // 01 and sorts before {00000001-...}, which begins 01 00.
      int c = std::memcmp(ga.data(), gb.data(), ga.size());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case ValueClass::kNull: break;
  }
  return std::nullopt;
}

}  // namespace jet::sql
