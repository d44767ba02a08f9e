// The appending text forms behind jetdb export, against independent oracles.
#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>
#include <cstring>

#include "tools/jetdb/format.h"

namespace jetdb {
namespace {

// The standard library's proleptic Gregorian calendar: whole day as a
// civil date, the fraction (taken as positive) rounded to the second as the
// time. Day 25569 is 1970-01-01.
std::string OracleDate(double days) {
  using namespace std::chrono;
  // Truncation is toward zero, so -1.25 gives day -1 and, with the fraction 0.25, the time 06:00;
  // floor would give day -2 and 18:00.
  double day = std::trunc(days);
  long long seconds = std::llround(std::fabs(days - day) * 86400.0);
  // Rounding can reach a full day: 0.99999999 * 86400 rounds to 86400, which would otherwise print
  // as 24:00:00.
  if (seconds >= 86400) {
    seconds -= 86400;
    day += days < 0 ? -1 : 1;
  }
  // sys_days counts from 1970-01-01, so day 0 becomes -25569, which is 1899-12-30.
  year_month_day date{sys_days{std::chrono::days{static_cast<long long>(day) - 25569}}};
  hh_mm_ss<std::chrono::seconds> time{std::chrono::seconds{seconds}};
  char buf[64];
  // Years below 1000 are padded, 257 to "0257"; the casts give each argument the type its format
  // names.
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld", int(date.year()),
                unsigned(date.month()), unsigned(date.day()),
                static_cast<long long>(time.hours().count()),
                static_cast<long long>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()));
  return buf;
}

TEST(FormatAppendTest, DatesAgreeWithTheStandardCalendar) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> any(-600000.0, 2900000.0);  // years 257 to 9839
  for (int i = 0; i < 20000; ++i) {
    // The first hundred values step from -18 to 18.63 across zero, where the day count changes
    // sign; random draws would seldom land there.
    const double days = i < 100 ? i * 0.37 - 18.0 : any(rng);
    std::string got = "x";  // appended to, not replaced
    ASSERT_TRUE(AppendIsoDateTime(days, &got));
    ASSERT_EQ(got, "x" + OracleDate(days)) << days;
  }
  // Shared by both refusals, so the last check shows that neither left partial text behind. 4e6
  // days lies well past the year 9999.
  std::string none;
  EXPECT_FALSE(AppendIsoDateTime(std::numeric_limits<double>::quiet_NaN(), &none));
  EXPECT_FALSE(AppendIsoDateTime(4e6, &none));
  EXPECT_EQ(none, "");
}

TEST(FormatAppendTest, CurrencyKeepsFourDecimalsWithoutTrailingZeros) {
  struct Case {
    // The amount times 10000: 12300 is 1.2300, written "1.23". The smallest int64_t has no
    // positive counterpart, so a form that negates first would overflow on it.
    int64_t scaled;
    const char* text;
  } cases[] = {
      {0, "0"},
      {10000, "1"},
      {12345, "1.2345"},
      {12300, "1.23"},
      {100001, "10.0001"},
      {-1, "-0.0001"},
      {-250000, "-25"},
      {std::numeric_limits<int64_t>::min(), "-922337203685477.5808"},
      {std::numeric_limits<int64_t>::max(), "922337203685477.5807"},
  };
  for (const Case& c : cases) {
    std::string got;
    AppendCurrencyText(jet::Currency{c.scaled}, &got);
    EXPECT_EQ(got, c.text) << c.scaled;
  }
}

TEST(FormatAppendTest, JsonAndCsvTextEscapes) {
  struct Case {
    // JSON escapes quotes, backslashes and control characters; CSV only doubles quotes and leaves
    // the other bytes as they are. Empty text keeps its quotes in both.
    std::string text, json, csv;
  } cases[] = {
      {"plain", "\"plain\"", "\"plain\""},
      {"", "\"\"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\"", "\"a\"\"b\\c\""},
      {std::string("\x01\x1f\t\n\r", 5), "\"\\u0001\\u001f\\t\\n\\r\"",
       std::string("\"\x01\x1f\t\n\r\"", 7)},
      {"\"\"", "\"\\\"\\\"\"", "\"\"\"\"\"\""},
      {"caff\xC3\xA8", "\"caff\xC3\xA8\"", "\"caff\xC3\xA8\""},
  };
  for (const Case& c : cases) {
    std::string json, csv;
    AppendJsonValue(c.text, &json);
    AppendCsvValue(c.text, &csv);
    EXPECT_EQ(json, c.json) << c.text;
    EXPECT_EQ(csv, c.csv) << c.text;
  }
}

TEST(FormatAppendTest, NumbersAndEmptyValues) {
  struct Case {
    // Infinity and a date out of range come out just as null does, since JSON has no number for
    // the one and the ISO form refuses the other.
    jet::Variant value;
    const char* json;
    const char* csv;
  } cases[] = {
      {jet::Null(), "null", ""},
      {true, "true", "1"},
      {uint8_t(255), "255", "255"},
      {int16_t(-32768), "-32768", "-32768"},
      {int32_t(2147483647), "2147483647", "2147483647"},
      {0.1, "0.1", "0.1"},
      {1e300, "1e+300", "1e+300"},
      {std::numeric_limits<double>::infinity(), "null", ""},
      {jet::DateTime{1e7}, "null", ""},
  };
  for (const Case& c : cases) {
    std::string json, csv;
    AppendJsonValue(c.value, &json);
    AppendCsvValue(c.value, &csv);
    EXPECT_EQ(json, c.json);
    EXPECT_EQ(csv, c.csv);
  }
}

// PutShortest's quick path against std::to_chars: whole ten-thousandths on
// both sides of where it gives way (2^38, 10^-4, the scientific forms of
// round numbers), and values it must leave to the general search.
TEST(FormatAppendTest, ShortestDoublesAgreeWithToChars) {
  // Also holds the smallest and largest finite magnitudes, and -0.0, whose sign to_chars keeps.
  std::vector<double> values = {0.0,    -0.0,      1e-4,     9.9999e-5, 0.5,      0.1,
                                0.0001, 12.5,      64730.83, 1e5,       123000.0, 1e15,
                                1e16,   0x1p38,    0x1p38 - 0.0001,     274877906943.9999,
                                1.0 / 3, 1e-300,   5e-324,   1.7976931348623157e308};
  std::mt19937_64 rng(5);
  // Divided by 10000 these reach 3e11 either way, and 2^38 is about 2.75e11, so roughly one draw
  // in twelve falls beyond it.
  std::uniform_int_distribution<int64_t> ten_thousandths(-3000000000000000, 3000000000000000);
  std::uniform_int_distribution<int64_t> small(-2000000, 2000000);
  std::uniform_int_distribution<uint64_t> bits;
  for (int i = 0; i < 100000; ++i) {
    values.push_back(static_cast<double>(ten_thousandths(rng)) / 10000.0);
    values.push_back(static_cast<double>(small(rng)) / 100.0);
    // Whole thousands up to 2e9 take either form, whichever is shorter: 123000 stays as it is,
    // 2000000000 becomes 2e+09.
    values.push_back(static_cast<double>(small(rng)) * 1000.0);
    double any;
    const uint64_t b = bits(rng);
    // Random bits reach every exponent, subnormals included, which a uniform range of doubles
    // would hardly touch. Infinities and NaNs are dropped.
    std::memcpy(&any, &b, sizeof any);
    if (std::isfinite(any)) values.push_back(any);
  }
  for (double v : values) {
    char want[64], got[64];
    // Without a precision to_chars gives the shortest text that reads back as the same double, at
    // most 24 characters, so the buffer cannot run out. It writes no terminator; the returned end
    // bounds the string.
    const std::string expected(want, std::to_chars(want, want + sizeof want, v).ptr);
    ASSERT_EQ(std::string(got, PutShortest(v, got, got + sizeof got)), expected) << expected;
  }
}

// IsoDateWriter against AppendIsoDateTime, dates of few days repeated (as
// in a table) and the edges: the turn of a day, negative dates, years
// beyond four digits, values that are no date.
TEST(FormatAppendTest, DateWriterAgreesWithTheGeneralForm) {
  // Days 36526 and 36526 + 16384 agree modulo each power of two up to 16384, so days kept in a
  // table indexed that way must still be told apart.
  std::vector<double> values = {0.0,       -0.0,       -0.5,      -1.25,    0.99999999,
                                -1.999999999, 2958465.99999, -657434.0, 2e6, -2.9e6,
                                3e6,       -3e6,       3.0000001e6, 36526.5, 36526.5 + 16384,
                                std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity()};
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> day(30000, 50000);
  std::uniform_int_distribution<int> second(0, 86399);
  for (int i = 0; i < 50000; ++i)
    values.push_back(day(rng) + second(rng) / 86400.0);
  // One writer serves both passes; made anew inside the loop, it would lose the days it had kept.
  IsoDateWriter writer;
  for (int pass = 0; pass < 2; ++pass) {  // the second from the days kept
    for (double v : values) {
      std::string want = "x", got = "x";
      const bool is_date = AppendIsoDateTime(v, &want);
      ASSERT_EQ(writer.Append(v, &got), is_date) << v;
      // Compared after refusals too, so a value that is no date must leave the same text as the
      // general form does.
      ASSERT_EQ(got, want) << v;
    }
  }
}

}  // namespace
}  // namespace jetdb
