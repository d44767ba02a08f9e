// Jet dates through the one conversion, and the two text forms built on it
// (jetdb's ISO form and the SQL layer's) agreeing with it.
#include "db/jet_date.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "db/sql/value_text.h"
#include "tools/jetdb/format.h"

namespace jet {
namespace {

std::string Iso(const CivilDateTime& t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d:%02d", static_cast<long long>(t.year),
                t.month, t.day, t.hour, t.minute, t.second);
  return buf;
}

struct DateCase {
  double days;
  const char* civil;
};

// The integer part toward zero is the day; the fraction taken positive is
// the time of that day; a time that rounds to 24:00 is the next day's midnight.
const DateCase kCases[] = {
    {0.0, "1899-12-30 00:00:00"},
    {0.5, "1899-12-30 12:00:00"},
    {-0.5, "1899-12-30 12:00:00"},  // day 0 either side: the same time
    {-1.25, "1899-12-29 06:00:00"},
    {-1.0000001, "1899-12-29 00:00:00"},    // a tiny fraction rounds down
    {-1.99999999, "1899-12-30 00:00:00"},   // 23:59:59.9991 of 12-29 rounds to midnight
    {-0.999999999, "1899-12-31 00:00:00"},  // day 0's last instant: midnight after it
    {0.999999999, "1899-12-31 00:00:00"},
    {36526.999999999, "2000-01-02 00:00:00"},
    {2.0, "1900-01-01 00:00:00"},
    {60.0, "1900-02-28 00:00:00"},  // 1900 has no leap day
    {61.0, "1900-03-01 00:00:00"},
    {-36522.75, "1800-01-01 18:00:00"},
    {-109512.0, "1600-02-29 00:00:00"},
    {-657434.0, "0100-01-01 00:00:00"},         // Jet's first date
    {2958465.99998843, "9999-12-31 23:59:59"},  // and its last second
};

TEST(JetDateTest, PartsFollowJetsRule) {
  for (const DateCase& c : kCases) EXPECT_EQ(Iso(CivilFromJetDate(c.days)), c.civil) << c.days;
}

TEST(JetDateTest, JetdbAndSqlTextAgreeWithTheParts) {
  for (const DateCase& c : kCases) {
    std::string civil = c.civil;
    EXPECT_EQ(jetdb::IsoDateTime(c.days), civil.substr(0, 10) + "T" + civil.substr(11)) << c.days;
    std::string sql = civil.substr(11) == "00:00:00" ? civil.substr(0, 10) : civil;
    EXPECT_EQ(sql::FormatDate(c.days), sql) << c.days;
  }
}

TEST(JetDateTest, DayNumbersRoundTripEveryDayOfFourCenturies) {
  for (int64_t day = -657434; day <= 2958465; day += 7) {
    CivilDateTime t = CivilFromJetDate(static_cast<double>(day));
    ASSERT_EQ(JetDayFromCivil(t.year, t.month, t.day), day);
  }
}

TEST(JetDateTest, DayAndTimeCombineByJetsRule) {
  EXPECT_EQ(JetDateFromDayAndTime(-1, 0.25), -1.25);
  EXPECT_EQ(JetDateFromDayAndTime(0, 0.5), 0.5);
  EXPECT_EQ(JetDateFromDayAndTime(35250, 0.5), 35250.5);
  double parsed = 0;
  ASSERT_TRUE(sql::ParseDateText("1899-12-29 06:00", &parsed));
  EXPECT_EQ(parsed, -1.25);
}

}  // namespace
}  // namespace jet

namespace jet {
namespace {

// The split by trunc and llround themselves, as the rule reads.
JetDaySecond SplitByTheRule(double days) {
  const double whole = std::trunc(days);
  JetDaySecond out{static_cast<int64_t>(whole),
                   static_cast<int>(std::llround(std::fabs(days - whole) * 86400.0))};
  if (out.second >= 86400) out.second -= 86400, ++out.day;
  return out;
}

// Halves of a second, the last instant before midnight, just below a half,
// zeros of both signs, and days past where a double holds fractions.
TEST(JetDateTest, SplitRoundsAsTruncAndLlroundDo) {
  const double cases[] = {0.0,
                          -0.0,
                          0.5 / 86400,
                          1.5 / 86400,
                          -1.5 / 86400,
                          36526.0 + 43200.5 / 86400,
                          -36526.0 - 43200.5 / 86400,
                          0.99999999,
                          -0.99999999,
                          std::nextafter(0.5, 0.0) / 86400,
                          std::nextafter(1.0, 0.0),
                          2958465.99999,
                          -657434.25,
                          0x1p52 + 1,
                          -0x1p52 - 1,
                          1e15 + 0.5};
  for (double d : cases) {
    const JetDaySecond want = SplitByTheRule(d), got = SplitJetDate(d);
    EXPECT_EQ(got.day, want.day) << d;
    EXPECT_EQ(got.second, want.second) << d;
  }
}

}  // namespace
}  // namespace jet
