/*
 * Turns text into numbers, day counts and flags, and such values back into text, without
 * consulting the locale. The parsers trim blanks, match the whole string against a grammar and
 * return false on a mismatch, writing their output only on success. Dates go through DateScanner,
 * whose methods each consume a piece of the text from one shared position. Doubles and singles
 * share one formatter, while currency is written with integer arithmetic so that no digit is
 * rounded.
 */
#include "db/sql/value_text.h"

#include "db/jet_date.h"

#include <charconv>
#include <cmath>

namespace jet::sql {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Only spaces and tabs are removed; a line break at either end stays and makes the parse fail.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Checks the number grammar, so that from_chars never sees "inf" or "0x1".
bool IsNumberGrammar(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  }
  // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
  // "+" fail.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// Reads the date and time grammar of ParseDateText, left to right.
class DateScanner {
 public:
  explicit DateScanner(std::string_view s) : s_(s) {}

  // The first number decides the form: a colon after it means a time alone, otherwise it begins a
  // date. For "10:30" the position is put back so that ReadTime can read the hour again, and day
  // stays 0 with a time of 37800 / 86400 = 0.4375.
  bool Parse(double* days) {
    int64_t day = 0;
    double time = 0;
    size_t start = i_;
    int first = 0, first_digits = 0;
    if (!ReadInt(&first, &first_digits)) return false;
    if (At(':')) {
      i_ = start;  // a time alone
      if (!ReadTime(&time)) return false;
    } else {
      if (!ReadDate(first, first_digits, &day)) return false;
      if (i_ < s_.size()) {
        // Once something follows the date, it must start with a space or an upper-case T, and a
        // time is then required.
        if (!(At(' ') || At('T'))) return false;
        while (At(' ')) ++i_;
        if (i_ < s_.size() && s_[i_] == 'T') ++i_;
        if (!ReadTime(&time)) return false;
      }
    }
    if (i_ != s_.size()) return false;
    *days = JetDateFromDayAndTime(day, time);
    return true;
  }

 private:
  bool At(char c) const { return i_ < s_.size() && s_[i_] == c; }

  // Stops after five digits, so the value cannot pass 99999 or overflow, and fails if another
  // digit follows. The digit count is returned because callers judge years, hours and minutes by
  // length as well as value.
  bool ReadInt(int* value, int* digits) {
    *value = 0;
    *digits = 0;
    while (i_ < s_.size() && IsDigit(s_[i_]) && *digits < 5) {
      *value = *value * 10 + (s_[i_] - '0');
      ++*digits;
      ++i_;
    }
    return *digits > 0 && !(i_ < s_.size() && IsDigit(s_[i_]));
  }

  bool Expect(char c) {
    if (!At(c)) return false;
    ++i_;
    return true;
  }

  bool ReadDate(int first, int first_digits, int64_t* day) {
    int y = 0, m = 0, d = 0, second = 0, third = 0, n2 = 0, n3 = 0;
    // The first separator fixes the second, so "2026-12/18" fails.
    char sep = At('-') ? '-' : '/';
    if (!Expect(sep) || !ReadInt(&second, &n2) || !Expect(sep) || !ReadInt(&third, &n3))
      return false;
    if (first_digits == 4) {  // yyyy-mm-dd or yyyy/mm/dd
      y = first, m = second, d = third;
    } else if (sep == '/') {  // m/d/y, as Jet reads literals
      m = first, d = second, y = third;
      // The test is on digits typed: 1/2/05 becomes 2005 and 1/2/30 becomes 1930, while 1/2/005
      // stays year 5 and is refused below.
      if (n3 <= 2) y += y < 30 ? 2000 : 1900;
    } else {
      return false;
    }
    // The month must be checked before DaysInMonth runs, since that indexes its table with m - 1.
    if (y < 100 || y > 9999 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return false;
    *day = JetDayFromCivil(y, m, d);
    return true;
  }

  bool ReadTime(double* time) {
    int h = 0, mi = 0, sec = 0, n = 0;
    if (!ReadInt(&h, &n) || n > 2 || !Expect(':') || !ReadInt(&mi, &n) || n != 2) return false;
    if (At(':') && (!Expect(':') || !ReadInt(&sec, &n) || n != 2)) return false;
    while (At(' ')) ++i_;
    std::string_view rest = s_.substr(i_);
    if (rest.size() >= 2 && (EqualsIgnoringCase(rest.substr(0, 2), "am") ||
                             EqualsIgnoringCase(rest.substr(0, 2), "pm"))) {
      bool pm = Lower(rest[0]) == 'p';
      if (h < 1 || h > 12) return false;
      // The modulo turns 12 into 0 before the half day is added: 12:05 am gives hour 0, 12:05 pm
      // gives 12 and 3:00 pm gives 15.
      h = (h % 12) + (pm ? 12 : 0);
      i_ += 2;
    }
    if (h > 23 || mi > 59 || sec > 59) return false;
    *time = (h * 3600 + mi * 60 + sec) / 86400.0;
    return true;
  }

  static int DaysInMonth(int y, int m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
  }

  // A view, not a copy: the text must outlive the scanner.
  std::string_view s_;
  size_t i_ = 0;
};

std::string TwoDigits(int v) {
  return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10);
}

std::string FormatGeneral(double value, int precision) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, precision);
  std::string s(buf, r.ptr);
  for (char& c : s)
    if (c == 'e') c = 'E';
  return s;
}

}  // namespace

bool ParseNumberText(std::string_view text, double* out) {
  std::string_view s = Trim(text);
  if (!IsNumberGrammar(s)) return false;
  // from_chars accepts a leading minus but not a plus. The grammar check has already ruled out
  // empty text, so front() is valid.
  if (s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // Text such as "1e999" fits the grammar but not a double; it fails here and leaves *out
  // untouched.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// Tests the form, not the range: a run of digits too long for an integer type still returns true.
bool IsIntegerText(std::string_view text) {
  std::string_view s = Trim(text);
  return IsNumberGrammar(s) && s.find_first_of(".eE") == std::string_view::npos;
}

bool ParseDateText(std::string_view text, double* days) {
  return DateScanner(Trim(text)).Parse(days);
}

bool ParseBoolText(std::string_view text, bool* out) {
  std::string_view s = Trim(text);
  for (const char* yes : {"yes", "true", "on"})
    if (EqualsIgnoringCase(s, yes)) return *out = true, true;
  for (const char* no : {"no", "false", "off"})
    if (EqualsIgnoringCase(s, no)) return *out = false, true;
  double v = 0;
  if (!ParseNumberText(s, &v)) return false;
  *out = v != 0;
  return true;
}

std::string FormatDate(double days) {
  // NaN compares false with both bounds, so it needs the isfinite test. Values refused here are
  // written as plain numbers instead of dates.
  if (!std::isfinite(days) || days < -700000 || days > 3000000) return FormatDouble(days);
  CivilDateTime t = CivilFromJetDate(days);
  std::string out = std::to_string(t.year);
  while (out.size() < 4) out.insert(out.begin(), '0');
  out += "-" + TwoDigits(t.month) + "-" + TwoDigits(t.day);
  if (t.hour != 0 || t.minute != 0 || t.second != 0)
    out += " " + TwoDigits(t.hour) + ":" + TwoDigits(t.minute) + ":" + TwoDigits(t.second);
  return out;
}

std::string FormatDouble(double value) { return FormatGeneral(value, 15); }
// Seven digits hide the widening to double: 0.1f becomes about 0.10000000149 but prints as 0.1.
std::string FormatSingle(float value) { return FormatGeneral(value, 7); }

std::string FormatCurrency(int64_t scaled) {
  bool negative = scaled < 0;
  // Negating in unsigned arithmetic keeps the lowest int64_t value from overflowing.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  std::string out = (negative ? "-" : "") + std::to_string(magnitude / 10000);
  uint64_t frac = magnitude % 10000;
  if (frac != 0) {
    // Adding 10000 keeps the leading zeros of the fraction: for 1 it gives "10001", then "0001".
    // For 125000 the fraction 5000 ends as "5", giving 12.5.
    std::string digits = std::to_string(frac + 10000).substr(1);
    while (digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out;
}

}  // namespace jet::sql
