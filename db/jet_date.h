// Jet dates: the DateTime value of a column, a literal or a property.
//
// On disk a date is an 8-byte IEEE double (little-endian) counting days since
// 1899-12-30. Jet's rule for the parts: the integer part, taken toward zero,
// is the day, and the fraction taken positive is the time of that day. So
// -1.25 is 1899-12-29 06:00 and -0.5, like 0.5, is 1899-12-30 12:00; a time
// that rounds to 24:00 is midnight of the next calendar day.
#pragma once

#include <cstdint>

namespace jet {

// A date's calendar parts, proleptic Gregorian.
struct CivilDateTime {
  int64_t year = 0;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0, minute = 0, second = 0;
};

// Day number of a calendar date (days since 1899-12-30).
int64_t JetDayFromCivil(int64_t year, int month, int day);

// The date of `days`, to the nearest second. Requires a finite value within
// a billion days of 1899; callers print values outside their own range otherwise.
CivilDateTime CivilFromJetDate(double days);

// The two halves of CivilFromJetDate, for callers that format many dates and
// keep the text of the last day: the day number of `days` and its second
// of the day (0..86399), by the same rule and rounding.
struct JetDaySecond {
  int64_t day = 0;
  int second = 0;
};
JetDaySecond SplitJetDate(double days);
// The calendar date of a day number (its time parts zero).
CivilDateTime CivilFromJetDay(int64_t day);

// A day number and a time of day in [0, 1) as one Jet date, by Jet's rule.
double JetDateFromDayAndTime(int64_t day, double time_of_day);

// The local clock now, as a Jet date.
double JetDateNow();

}  // namespace jet
