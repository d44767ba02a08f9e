// Values converted for writes, and the locale-free text of numbers and dates.
#include "db/sql/coerce.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "db/jet_date.h"
#include "db/sql/value_text.h"

namespace jet::sql {
namespace {

// Table-driven and direct checks of how a value becomes the type a column stores, and of the text
// forms numbers and dates take on the way. ConvertToType is tried alone first, on cases it must
// convert and cases it must refuse. CoerceToColumn is then tried for what it adds: the column's
// name in the error and the column's size limit. The last tests call the parsing and formatting
// functions directly, since text to number or date and back has to give one result whatever the
// locale. The tests share only this case struct, and the locale test puts back the process-wide
// setting it changes.
struct CoerceCase {
  Variant in;
  ColumnType type;
  // Compared as a Variant, so the held type counts as well as the number: int16_t{-7} would not
  // equal int32_t{-7}.
  Variant out;
};

TEST(SqlCoerceTest, ConvertsToTheColumnType) {
  // Currency holds ten-thousandths in an int64_t, so "12.5" is 125000, and "0.00015" is 1.5 units,
  // which rounds to the even 2. Dates are days from 1899-12-30 with the time as a fraction. Before
  // day 0 the fraction grows away from zero: 06:00 on day -1 is -1.25, not -0.75. A Guid stores
  // its first three groups low byte first, so 00112233 begins with 0x33.
  const CoerceCase cases[] = {
      {std::string("42"), ColumnType::kLong, int32_t{42}},
      {std::string(" -7 "), ColumnType::kInteger, int16_t{-7}},
      {std::string("2.5"), ColumnType::kLong, int32_t{2}},  // half to even
      {std::string("3.5"), ColumnType::kLong, int32_t{4}},
      {-2.5, ColumnType::kInteger, int16_t{-2}},
      {Currency{25000}, ColumnType::kLong, int32_t{2}},  // 2.5 exactly
      {Currency{35001}, ColumnType::kLong, int32_t{4}},
      {true, ColumnType::kInteger, int16_t{-1}},  // Yes is -1
      {std::string("255"), ColumnType::kByte, uint8_t{255}},
      {std::string("12.5"), ColumnType::kCurrency, Currency{125000}},
      {std::string("0.00005"), ColumnType::kCurrency, Currency{0}},  // half to even
      {std::string("0.00015"), ColumnType::kCurrency, Currency{2}},
      {std::string("0.000051"), ColumnType::kCurrency, Currency{1}},
      {std::string("-922337203685477.5808"), ColumnType::kCurrency, Currency{INT64_MIN}},
      {std::string("1e3"), ColumnType::kCurrency, Currency{10000000}},
      {1.23456, ColumnType::kCurrency, Currency{12346}},
      {std::string("0.1"), ColumnType::kSingle, 0.1f},
      {std::string("1e300"), ColumnType::kDouble, 1e300},
      {int32_t{3}, ColumnType::kDouble, 3.0},
      {std::string("2026-12-18"), ColumnType::kDateTime, DateTime{46374}},
      {std::string("12/18/2026"), ColumnType::kDateTime, DateTime{46374}},
      {std::string("2026-12-18 18:00"), ColumnType::kDateTime, DateTime{46374.75}},
      {std::string("1899-12-29 06:00:00"), ColumnType::kDateTime, DateTime{-1.25}},
      {std::string("10:30 pm"), ColumnType::kDateTime, DateTime{22.5 / 24}},
      {int32_t{2}, ColumnType::kDateTime, DateTime{2}},
      {std::string("Yes"), ColumnType::kBoolean, true},
      {std::string("off"), ColumnType::kBoolean, false},
      {std::string("-1"), ColumnType::kBoolean, true},
      {int32_t{0}, ColumnType::kBoolean, false},
      {int32_t{42}, ColumnType::kText, std::string("42")},
      {0.1, ColumnType::kText, std::string("0.1")},
      {1e20, ColumnType::kText, std::string("1E+20")},
      {Currency{-1}, ColumnType::kText, std::string("-0.0001")},
      {DateTime{46374.5}, ColumnType::kText, std::string("2026-12-18 12:00:00")},
      {true, ColumnType::kMemo, std::string("True")},
      {std::string("{00112233-4455-6677-8899-AABBCCDDEEFF}"), ColumnType::kGuid,
       Guid{{0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD,
             0xEE, 0xFF}}},
      {Null{}, ColumnType::kLong, Null{}},
      {Binary{"\x01\x02"}, ColumnType::kOle, Binary{"\x01\x02"}},
  };
  for (const CoerceCase& c : cases) {
    // Fresh for every case, so a value left by the previous conversion cannot satisfy the
    // comparison.
    Variant out;
    std::string why;
    ASSERT_TRUE(ConvertToType(c.in, c.type, &out, &why)) << DescribeValue(c.in) << ": " << why;
    EXPECT_EQ(out, c.out) << DescribeValue(c.in) << " to " << ColumnTypeName(c.type) << " gave "
                          << DescribeValue(out);
  }
}

TEST(SqlCoerceTest, RefusesWhatDoesNotConvert) {
  // The Null results only fill the struct; the loop below does not read them. Several cases sit
  // just past a limit: 256 for Byte, and 922337203685477.5808, which scales to 2^63, one more than
  // int64_t holds, although its negative fits. Yes is refused for Byte because it counts as -1.
  const CoerceCase cases[] = {
      {std::string("12,5"), ColumnType::kDouble, Null{}},  // the decimal point is '.'
      {std::string("abc"), ColumnType::kLong, Null{}},
      {std::string("inf"), ColumnType::kDouble, Null{}},
      {std::string("0x10"), ColumnType::kLong, Null{}},
      {std::string("256"), ColumnType::kByte, Null{}},
      {int32_t{-1}, ColumnType::kByte, Null{}},
      {true, ColumnType::kByte, Null{}},
      {std::string("40000"), ColumnType::kInteger, Null{}},
      {3e9, ColumnType::kLong, Null{}},
      {std::string("922337203685477.5808"), ColumnType::kCurrency, Null{}},
      {1e300, ColumnType::kSingle, Null{}},
      {std::string("2026-02-29"), ColumnType::kDateTime, Null{}},
      {std::string("18.12.2026"), ColumnType::kDateTime, Null{}},
      {std::string("12/18/2026 25:00"), ColumnType::kDateTime, Null{}},
      {std::string("10000-01-01"), ColumnType::kDateTime, Null{}},
      {std::string("maybe"), ColumnType::kBoolean, Null{}},
      {std::string("x"), ColumnType::kBinary, Null{}},
      {Binary{"x"}, ColumnType::kText, Null{}},
      {std::string("{0011}"), ColumnType::kGuid, Null{}},
  };
  for (const CoerceCase& c : cases) {
    Variant out;
    std::string why;
    EXPECT_FALSE(ConvertToType(c.in, c.type, &out, &why))
        << DescribeValue(c.in) << " to " << ColumnTypeName(c.type) << " gave "
        << DescribeValue(out);
  }
}

TEST(SqlCoerceTest, WriteErrorsNameTheColumn) {
  Variant out;
  Status s = CoerceToColumn(std::string("abc"), {"Id", ColumnType::kLong, 0}, &out);
  EXPECT_EQ(s.number(), err::kTypeMismatch);
  EXPECT_NE(s.description().find("'abc' cannot be stored in column 'Id'"), std::string::npos)
      << s.description();

  // The size limit counts characters, not UTF-8 bytes: the accented text below takes 6 bytes but
  // is 5 characters, so it fits.
  ColumnInfo nome{"Nome", ColumnType::kText, 5};
  EXPECT_TRUE(CoerceToColumn(std::string("caf\xC3\xA8s"), nome, &out).ok());  // 5 characters
  s = CoerceToColumn(std::string("abcdef"), nome, &out);
  EXPECT_EQ(s.number(), err::kFieldTooSmall);
  EXPECT_NE(s.description().find("'Nome'"), std::string::npos);
  // The limit applies to the converted text: 123456 becomes six characters, one too many for this
  // column.
  EXPECT_EQ(CoerceToColumn(int32_t{123456}, nome, &out).number(), err::kFieldTooSmall);

  // For Binary the limit is in bytes, so three bytes do not fit in two.
  ColumnInfo bin{"Bin", ColumnType::kBinary, 2};
  EXPECT_EQ(CoerceToColumn(Binary{"abc"}, bin, &out).number(), err::kFieldTooSmall);
}

TEST(SqlCoerceTest, TextFormsIgnoreTheLocale) {
  // The window's toolkit sets the user's locale; '.' must stay the point.
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // Copied because a later setlocale call may overwrite the string that the returned pointer
  // refers to.
  std::string saved = previous ? previous : "C";
  // A failed setlocale returns null and leaves the locale as it was, so the German one is tried
  // only when the Italian one is absent. Both write the decimal point as a comma.
  bool switched = std::setlocale(LC_ALL, "it_IT.UTF-8") != nullptr ||
                  std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  double d = 0;
  // The checks here are EXPECT, not ASSERT: an ASSERT that failed would return before the locale
  // is restored and leave later tests running under it.
  EXPECT_TRUE(ParseNumberText("12.5", &d));
  EXPECT_EQ(d, 12.5);
  EXPECT_FALSE(ParseNumberText("12,5", &d));
  EXPECT_EQ(FormatDouble(12.5), "12.5");
  // Formatted with a Single's precision; the same value widened to a double is about
  // 0.100000001490116.
  EXPECT_EQ(FormatSingle(0.1f), "0.1");
  std::setlocale(LC_ALL, saved.c_str());
  // Comes last because GTEST_SKIP returns from the test, and the checks are still worth running in
  // the current locale.
  if (!switched) GTEST_SKIP() << "no Italian or German locale installed to switch to";
}

TEST(SqlCoerceTest, DatesRoundTrip) {
  // Written exactly as FormatDate writes them, with no time part at midnight, since the loop
  // compares the text itself. The list covers both sides of day 0, a leap day, and the years 100
  // and 9999.
  const char* dates[] = {"0100-01-01", "1899-12-29 06:00:00", "1899-12-30", "1900-02-28",
                         "2000-02-29", "2026-12-18 23:59:59", "9999-12-31"};
  for (const char* text : dates) {
    double days = 0;
    ASSERT_TRUE(ParseDateText(text, &days)) << text;
    // 23:59:59 is 86399/86400 of a day, which a double holds only approximately, yet the exact
    // second must come back.
    EXPECT_EQ(FormatDate(days), text);
  }
  EXPECT_EQ(JetDayFromCivil(1899, 12, 30), 0);
  // 1899-12-31 is day 1, which makes the first of January day 2.
  EXPECT_EQ(JetDayFromCivil(1900, 1, 1), 2);
  double days = 0;
  // Slashed dates put the month first, so this is January 2, not February 1.
  ASSERT_TRUE(ParseDateText("1/2/29", &days));  // two-digit years: 00-29 are 2000s
  EXPECT_EQ(FormatDate(days), "2029-01-02");
  ASSERT_TRUE(ParseDateText("1/2/30", &days));
  EXPECT_EQ(FormatDate(days), "1930-01-02");
  ASSERT_TRUE(ParseDateText("2026/12/18", &days));
  EXPECT_EQ(FormatDate(days), "2026-12-18");
  // 12 AM is hour 0, so the day number is whole and no time is printed; read as noon it would end
  // in 12:00:00.
  ASSERT_TRUE(ParseDateText("12/18/2026 12:00 AM", &days));
  EXPECT_EQ(FormatDate(days), "2026-12-18");
}

}  // namespace
}  // namespace jet::sql
