/*
 * Checks the string-returning forms for dates, JSON values and CSV records against literal
 * expected text.
 */
#include "tools/jetdb/format.h"

#include <gtest/gtest.h>

namespace jetdb {
namespace {

TEST(FormatTest, DatesCountFromDecember1899) {
  struct Case {
    double days;
    const char* iso;
  } cases[] = {
      {0.0, "1899-12-30T00:00:00"},
      {2.0, "1900-01-01T00:00:00"},
      {29932.0, "1981-12-12T00:00:00"},
      {35250.5, "1996-07-04T12:00:00"},
      {-1.25, "1899-12-29T06:00:00"},            // negative: day, then the fraction as time
      {36526.999999999, "2000-01-02T00:00:00"},  // rounds up across midnight
  };
  // For -1.25 the day is -1 and the time 0.25 of a day, so 06:00 on the 29th, not 18:00 on the
  // 28th.
  for (const Case& c : cases) EXPECT_EQ(IsoDateTime(c.days), c.iso) << c.days;
}

TEST(FormatTest, ValuesAsJson) {
  EXPECT_EQ(JsonValue(jet::Null()), "null");
  EXPECT_EQ(JsonValue(true), "true");
  EXPECT_EQ(JsonValue(int32_t(-7)), "-7");
  // Currency is held in ten-thousandths: 35000 / 10000 = 3.5.
  EXPECT_EQ(JsonValue(jet::Currency{35000}), "3.5");
  EXPECT_EQ(JsonValue(jet::Currency{-1}), "-0.0001");
  EXPECT_EQ(JsonValue(444.555), "444.555");
  // The digits must be the shortest for a float; widened to double first, 1.1f would show as
  // 1.10000002384.
  EXPECT_EQ(JsonValue(1.1f), "1.1");
  EXPECT_EQ(JsonValue(std::string("a\"b\r\n")), "\"a\\\"b\\r\\n\"");
  EXPECT_EQ(JsonValue(jet::Binary{"abcd"}), "\"YWJjZA==\"");
  jet::Guid g;
  // Distinct bytes expose the order: the first three groups print with their bytes reversed, the
  // last two as stored.
  for (int i = 0; i < 16; ++i) g.bytes[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(JsonValue(g), "\"{03020100-0504-0706-0809-0A0B0C0D0E0F}\"");
}

TEST(FormatTest, CsvQuotesTextAndLeavesNullEmpty) {
  EXPECT_EQ(CsvRecord({CsvValue(std::string("O\"Hara, Jr")), CsvValue(jet::Null()),
                       CsvValue(int16_t(3))}),
            "\"O\"\"Hara, Jr\",,3\r\n");
}

}  // namespace
}  // namespace jetdb
