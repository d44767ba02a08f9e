#include "tools/jetdb/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace jetdb {

std::string Base64(std::string_view bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(n >> s) & 63]);
  }
  if (i < bytes.size()) {
    uint32_t n = uint8_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= uint8_t(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

namespace {

// Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

template <typename T>
std::string ShortestNumber(T v) {
  if (!std::isfinite(v)) return "null";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

std::string IsoDateTime(double days) {
  if (!std::isfinite(days) || std::fabs(days) > 3e6) return "";
  double day = std::trunc(days);
  double frac = std::fabs(days - day);
  int64_t seconds = std::llround(frac * 86400.0);
  if (seconds >= 86400) {  // rounding reached midnight of the next day
    seconds -= 86400;
    day += days < 0 ? -1 : 1;
  }
  int64_t y;
  unsigned m, d;
  CivilFromDays(static_cast<int64_t>(day) - 25569, &y, &m, &d);  // 1899-12-30 is day -25569
  char buf[96];  // room for any int64 year, so the compiler can prove no truncation
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld",
                static_cast<long long>(y), m, d, static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return buf;
}

std::string GuidText(const jet::Guid& g) {
  // The first three fields are stored little-endian.
  static const int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::string out = "{";
  char buf[3];
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    std::snprintf(buf, sizeof buf, "%02X", g.bytes[kOrder[i]]);
    out += buf;
  }
  return out + "}";
}

std::string CurrencyText(const jet::Currency& c) {
  uint64_t mag = c.scaled < 0 ? 0 - static_cast<uint64_t>(c.scaled) : static_cast<uint64_t>(c.scaled);
  std::string out = (c.scaled < 0 ? "-" : "") + std::to_string(mag / 10000);
  std::string frac = std::to_string(10000 + mag % 10000).substr(1);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  if (!frac.empty()) out += "." + frac;
  return out;
}

std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

namespace {
struct JsonVisitor {
  std::string operator()(const jet::Null&) const { return "null"; }
  std::string operator()(bool b) const { return b ? "true" : "false"; }
  std::string operator()(uint8_t v) const { return std::to_string(v); }
  std::string operator()(int16_t v) const { return std::to_string(v); }
  std::string operator()(int32_t v) const { return std::to_string(v); }
  std::string operator()(const jet::Currency& c) const { return CurrencyText(c); }
  std::string operator()(float v) const { return ShortestNumber(v); }
  std::string operator()(double v) const { return ShortestNumber(v); }
  std::string operator()(const jet::DateTime& d) const {
    std::string s = IsoDateTime(d.days);
    return s.empty() ? "null" : JsonString(s);
  }
  std::string operator()(const std::string& s) const { return JsonString(s); }
  std::string operator()(const jet::Binary& b) const { return JsonString(Base64(b.bytes)); }
  std::string operator()(const jet::Guid& g) const { return JsonString(GuidText(g)); }
};

struct CsvVisitor {
  std::string operator()(const jet::Null&) const { return ""; }
  std::string operator()(bool b) const { return b ? "1" : "0"; }
  std::string operator()(const std::string& s) const { return CsvQuote(s); }
  std::string operator()(const jet::DateTime& d) const { return IsoDateTime(d.days); }
  std::string operator()(const jet::Binary& b) const { return Base64(b.bytes); }
  std::string operator()(const jet::Guid& g) const { return GuidText(g); }
  template <typename T>
  std::string operator()(const T& v) const {
    std::string s = JsonVisitor()(v);
    return s == "null" ? "" : s;
  }
};
}  // namespace

std::string JsonValue(const jet::Variant& v) { return std::visit(JsonVisitor(), v); }
std::string CsvValue(const jet::Variant& v) { return std::visit(CsvVisitor(), v); }

std::string JsonObject(const std::vector<std::string>& names,
                       const std::vector<jet::Variant>& values) {
  std::string out = "{";
  for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
    if (i) out.push_back(',');
    out += JsonString(names[i]);
    out.push_back(':');
    out += JsonValue(values[i]);
  }
  return out + "}";
}

std::string CsvQuote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

std::string CsvRecord(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out.push_back(',');
    out += fields[i];
  }
  return out + "\r\n";
}

}  // namespace jetdb
