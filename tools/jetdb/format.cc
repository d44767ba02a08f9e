/*
 * Turns column values into the text of CSV and JSON output. Appender, visited over a variant,
 * picks the form for each type, and the Append functions write into the caller's string; the
 * functions that return a string mostly wrap them. Doubles and dates have fast paths that return
 * nullptr for values they do not cover, after which std::to_chars or AppendIsoDateTime does the
 * work. Only IsoDateWriter keeps state between calls, a table of date texts indexed by day.
 */
#include "tools/jetdb/format.h"

#include "db/jet_date.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace jetdb {

std::string Base64(std::string_view bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each three bytes or part of them: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(n >> s) & 63]);
  }
  // One or two bytes are left. The missing ones count as zero bits and show as '=': "M" (0x4D)
  // gives indexes 19 and 16, so "TQ==".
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

// The two digits of each number below 100, "00" to "99".
struct DigitPairs {
  char text[200] = {};
  constexpr DigitPairs() {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr DigitPairs kPairs;

// Zero has one digit. The limit of 20 is tested before `bound`, which has wrapped around by then,
// as 10^20 does not fit 64 bits.
int DigitCount(uint64_t v) {
  int n = 1;
  for (uint64_t bound = 10; n < 20 && v >= bound; bound *= 10) ++n;
  return n;
}

// v in exactly `digits` digits (v < 10^digits), zero-padded, at p, two at a
// time from the end: export writes a number or two of every row.
char* PutDigitsExactly(uint64_t v, int digits, char* p) {
  // Filled from the right: 12345 puts "45", then "23", then "1"; 7 in two digits puts "7", then
  // the padding zero.
  char* q = p + digits;
  while (v >= 100) {
    q -= 2;
    std::memcpy(q, kPairs.text + 2 * (v % 100), 2);
    v /= 100;
  }
  if (v >= 10) {
    q -= 2;
    std::memcpy(q, kPairs.text + 2 * v, 2);
  } else {
    *--q = static_cast<char>('0' + v);
  }
  while (q > p) *--q = '0';
  return p + digits;
}

// v in decimal, zero-padded to `width` digits, at p; returns the end.
char* PutDigits(uint64_t v, int width, char* p) {
  return PutDigitsExactly(v, std::max(DigitCount(v), width), p);
}

// Exactly two digits of v < 100: the parts of a date and time.
char* Put2(unsigned v, char* p) {
  *p++ = static_cast<char>('0' + v / 10);
  *p++ = static_cast<char>('0' + v % 10);
  return p;
}

void AppendDigits(uint64_t v, int width, std::string* out) {
  // Room for the 20 digits of the largest uint64_t; a greater `width` must not exceed the buffer.
  char buf[24];
  out->append(buf, PutDigits(v, width, buf));
}

// The text std::to_chars writes for v (fixed, zeros dropped) when v is a
// whole number of ten-thousandths n and the fixed form is the shorter;
// nullptr otherwise. Below 2^38 two doubles lie less than 10^-4 apart, so
// no decimal with fewer digits than n's reads back as v: n's digits are the
// shortest, as to_chars would find them.
char* PutTenThousandths(double v, char* p) {
  const double mag = std::fabs(v);
  // Written as a negation so that NaN fails too. Zero also leaves here, and to_chars writes it
  // with its sign.
  if (!(mag >= 1e-4 && mag < 0x1p38)) return nullptr;
  // Rounded by hand (llround is a call): the test below decides anyway.
  const auto n = static_cast<uint64_t>(mag * 10000.0 + 0.5);
  // n is below 2^53 and so converts exactly, and the division rounds correctly; equality therefore
  // means v is the double nearest to n / 10000. A value such as 1.0 / 3 fails here.
  if (static_cast<double>(n) / 10000.0 != mag) return nullptr;
  const uint64_t whole = n / 10000;
  uint64_t frac = n % 10000;
  int frac_digits = frac == 0 ? 0 : 4;
  while (frac_digits > 0 && frac % 10 == 0) frac /= 10, --frac_digits;
  // Significant digits and the decimal exponent, for the length of the
  // scientific form ("d.ddde+XX": the exponent here has two digits).
  const int whole_digits = DigitCount(whole);
  int significant;
  if (whole > 0) {
    significant = whole_digits + frac_digits;
    if (frac_digits == 0)
      for (uint64_t w = whole; w % 10 == 0; w /= 10) --significant;
  } else {
    // Zeros right after the point are not significant: 0.05 has frac 5 in two places, one
    // significant digit.
    significant = DigitCount(frac);
  }
  const int fixed_length = whole_digits + (frac_digits ? 1 + frac_digits : 0);
  const int scientific_length = significant + (significant > 1 ? 1 : 0) + 4;
  // 100000 takes 6 characters fixed and 5 as 1e+05, so it is left to to_chars; 10000 takes 5
  // either way, and a tie stays fixed.
  if (fixed_length > scientific_length) return nullptr;  // to_chars writes 1e+05
  if (v < 0) *p++ = '-';
  p = PutDigitsExactly(whole, whole_digits, p);
  if (frac_digits == 0) return p;
  *p++ = '.';
  // The width restores the zeros after the point: frac 5 with two digits is "05".
  return PutDigitsExactly(frac, frac_digits, p);
}

}  // namespace

char* PutShortest(double v, char* first, char* last) {
  // PutTenThousandths checks no limit. It needs at most 18 characters: a sign, 12 digits, the
  // point and 4 digits.
  if (last - first >= 32)
    if (char* end = PutTenThousandths(v, first)) return end;
  return std::to_chars(first, last, v).ptr;
}

bool AppendIsoDateTime(double days, std::string* out) {
  // 3e6 days are about 8200 years either way, so years below 0 or above 9999 still pass and take
  // the general format below.
  if (!std::isfinite(days) || std::fabs(days) > 3e6) return false;
  const jet::CivilDateTime t = jet::CivilFromJetDate(days);
  if (t.year < 0 || t.year > 9999) {
    char buf[96];  // room for any int64 year, so the compiler can prove no truncation
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d",
                  static_cast<long long>(t.year), t.month, t.day, t.hour, t.minute, t.second);
    out->append(buf);
    return true;
  }
  // Written by hand: export formats every date of a table.
  char buf[20];
  char* p = Put2(static_cast<unsigned>(t.year / 100), buf);
  p = Put2(static_cast<unsigned>(t.year % 100), p);
  *p++ = '-';
  p = Put2(static_cast<unsigned>(t.month), p);
  *p++ = '-';
  p = Put2(static_cast<unsigned>(t.day), p);
  *p++ = 'T';
  p = Put2(static_cast<unsigned>(t.hour), p);
  *p++ = ':';
  p = Put2(static_cast<unsigned>(t.minute), p);
  *p++ = ':';
  p = Put2(static_cast<unsigned>(t.second), p);
  out->append(buf, p);
  return true;
}

bool IsoDateWriter::Append(double days, std::string* out) {
  char buf[kPutRoom];
  if (const char* end = Put(days, buf)) {
    out->append(buf, static_cast<size_t>(end - buf));
    return true;
  }
  // Put declines both values that are no date and years of other than four digits; this call
  // writes the latter and returns false for the former.
  return AppendIsoDateTime(days, out);
}

char* IsoDateWriter::Put(double days, char* p) {
  if (!std::isfinite(days) || std::fabs(days) > 3e6) return nullptr;
  const jet::JetDaySecond split = jet::SplitJetDate(days);
  // The unsigned cast gives negative days a valid index. As kDays is a power of two, the slots run
  // on across day 0: day -1 uses slot 16383. Days 16384 apart share a slot, and the later one
  // replaces the earlier.
  Day& d = days_[static_cast<uint64_t>(split.day) % kDays];
  // `known` is needed because an unused slot holds day 0, which is a real day and would match with
  // no text behind it.
  if (!d.known || d.day != split.day) {
    const jet::CivilDateTime t = jet::CivilFromJetDay(split.day);
    d.known = true;
    d.day = split.day;
    d.four_digit_year = t.year >= 0 && t.year <= 9999;
    char* q = Put2(static_cast<unsigned>(t.year / 100), d.text);
    q = Put2(static_cast<unsigned>(t.year % 100), q);
    *q++ = '-';
    q = Put2(static_cast<unsigned>(t.month), q);
    *q++ = '-';
    q = Put2(static_cast<unsigned>(t.day), q);
    *q = 'T';
  }
  // Must come before the first write to p, since nullptr promises that nothing was written. The
  // slot's text is meaningless for such a year.
  if (!d.four_digit_year) return nullptr;
  std::memcpy(p, d.text, sizeof d.text);
  // `second` counts from the start of the day: 45296 gives 12, 34 and 56.
  p = Put2(static_cast<unsigned>(split.second / 3600), p + sizeof d.text);
  *p++ = ':';
  p = Put2(static_cast<unsigned>(split.second / 60 % 60), p);
  *p++ = ':';
  return Put2(static_cast<unsigned>(split.second % 60), p);
}

std::string IsoDateTime(double days) {
  std::string out;
  (void)AppendIsoDateTime(days, &out);  // no date: the empty text
  return out;
}

std::string GuidText(const jet::Guid& g) {
  // The first three fields are stored little-endian.
  static const int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::string out = "{";
  char buf[3];
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    // kOrder maps the printed position to the stored byte, so a GUID stored as 78 56 34 12 ...
    // begins "{12345678-". The buffer holds two digits and the terminator.
    std::snprintf(buf, sizeof buf, "%02X", g.bytes[kOrder[i]]);
    out += buf;
  }
  return out + "}";
}

void AppendCurrencyText(const jet::Currency& c, std::string* out) {
  // Negating in unsigned arithmetic also covers the lowest int64_t, whose magnitude has no signed
  // form.
  uint64_t mag =
      c.scaled < 0 ? 0 - static_cast<uint64_t>(c.scaled) : static_cast<uint64_t>(c.scaled);
  // The sign is written apart from the digits, or -0.5 (scaled -5000) would lose it: its whole
  // part is 0.
  if (c.scaled < 0) out->push_back('-');
  AppendDigits(mag / 10000, 1, out);
  uint64_t frac = mag % 10000;
  if (frac == 0) return;
  // The width shrinks with each zero dropped, so the leading ones survive: 500 ends as 5 in width
  // 2, giving ".05".
  int width = 4;
  while (frac % 10 == 0) {
    frac /= 10;
    --width;
  }
  out->push_back('.');
  AppendDigits(frac, width, out);
}

std::string CurrencyText(const jet::Currency& c) {
  std::string out;
  AppendCurrencyText(c, &out);
  return out;
}

void AppendJsonString(std::string_view utf8, std::string* out) {
  out->push_back('"');
  size_t plain = 0;  // start of the run not yet copied
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    // Bytes from 0x80 up pass unchanged, which keeps multi-byte UTF-8 sequences whole. Runs of
    // plain bytes are copied in one piece when an escape or the end is reached.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out->append(utf8.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"': out->append("\\\""); break;
      case '\\': out->append("\\\\"); break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      case '\t': out->append("\\t"); break;
      default: {
        static const char kHex[] = "0123456789abcdef";
        out->append("\\u00");
        out->push_back(kHex[c >> 4]);
        out->push_back(kHex[c & 15]);
      }
    }
  }
  out->append(utf8.substr(plain));
  out->push_back('"');
}

std::string JsonString(std::string_view utf8) {
  std::string out;
  AppendJsonString(utf8, &out);
  return out;
}

namespace {

template <typename T>
void AppendNumber(T v, std::string* out) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, r.ptr);
}

// Chosen over the template for double only. A float stays with the template and gets the shortest
// digits for a float: 0.1f is "0.1", where widening it first would give "0.10000000149011612".
void AppendNumber(double v, std::string* out) {
  char buf[64];
  out->append(buf, PutShortest(v, buf, buf + sizeof buf));
}

// Infinities and NaN have no JSON number, so nothing is appended and the caller decides what
// stands in their place.
template <typename T>
bool AppendShortest(T v, std::string* out) {
  if (!std::isfinite(v)) return false;
  AppendNumber(v, out);
  return true;
}

// Appends the value's JSON text; `csv` selects the CSV forms instead.
struct Appender {
  std::string* out;
  bool csv;
  // CSV gets nothing at all, which CsvReader reads back as Null; empty text is written as two
  // quotes and stays distinct.
  void operator()(const jet::Null&) const {
    if (!csv) out->append("null");
  }
  void operator()(bool b) const {
    if (csv)
      out->push_back(b ? '1' : '0');
    else
      out->append(b ? "true" : "false");
  }
  void operator()(uint8_t v) const { AppendNumber(unsigned{v}, out); }
  void operator()(int16_t v) const { AppendNumber(int{v}, out); }
  void operator()(int32_t v) const { AppendNumber(v, out); }
  void operator()(const jet::Currency& c) const { AppendCurrencyText(c, out); }
  void operator()(float v) const { Real(v); }
  void operator()(double v) const { Real(v); }
  template <typename T>
  void Real(T v) const {
    // A value that is not finite becomes null in JSON and an empty field in CSV.
    if (!AppendShortest(v, out) && !csv) out->append("null");
  }
  void operator()(const jet::DateTime& d) const {
    if (csv) {
      (void)AppendIsoDateTime(d.days, out);  // no date: an empty field
      return;
    }
    // Built apart first, so that no opening quote is already in the output when the value turns
    // out to be no date.
    std::string text;
    if (AppendIsoDateTime(d.days, &text))
      AppendJsonString(text, out);
    else
      out->append("null");
  }
  void operator()(const std::string& s) const {
    if (csv)
      AppendCsvQuoted(s, out);
    else
      AppendJsonString(s, out);
  }
  void operator()(const jet::Binary& b) const { Text(Base64(b.bytes)); }
  void operator()(const jet::Guid& g) const { Text(GuidText(g)); }
  // Takes only base64 and GUID text, which holds no comma, quote or line end and so needs no CSV
  // quoting.
  void Text(const std::string& s) const {
    if (csv)
      out->append(s);
    else
      AppendJsonString(s, out);
  }
};

}  // namespace

void AppendJsonValue(const jet::Variant& v, std::string* out) {
  std::visit(Appender{out, false}, v);
}
void AppendCsvValue(const jet::Variant& v, std::string* out) { std::visit(Appender{out, true}, v); }

std::string JsonValue(const jet::Variant& v) {
  std::string out;
  AppendJsonValue(v, &out);
  return out;
}

std::string CsvValue(const jet::Variant& v) {
  std::string out;
  AppendCsvValue(v, &out);
  return out;
}

std::string JsonObject(const std::vector<std::string>& names,
                       const std::vector<jet::Variant>& values) {
  std::string out = "{";
  // Stops at the shorter list, so a name without a value, or the reverse, is dropped.
  for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
    if (i) out.push_back(',');
    out += JsonString(names[i]);
    out.push_back(':');
    out += JsonValue(values[i]);
  }
  return out + "}";
}

void AppendCsvQuoted(std::string_view text, std::string* out) {
  out->push_back('"');
  // Each pass copies up to and including a quote, adds the second one and cuts that part off
  // `text`: a"b becomes "a""b".
  for (size_t quote; (quote = text.find('"')) != std::string_view::npos;) {
    out->append(text.substr(0, quote + 1));
    out->push_back('"');
    text.remove_prefix(quote + 1);
  }
  out->append(text);
  out->push_back('"');
}

std::string CsvQuote(std::string_view text) {
  std::string out;
  AppendCsvQuoted(text, &out);
  return out;
}

// Fields are joined as they stand, so text must have been through CsvQuote or CsvValue. An empty
// list gives a bare line end.
std::string CsvRecord(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out.push_back(',');
    out += fields[i];
  }
  return out + "\r\n";
}

}  // namespace jetdb
