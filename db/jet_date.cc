#include "db/jet_date.h"

#include <cmath>
#include <ctime>

namespace jet {

namespace {

// Days since 0000-03-01, counted in 400-year eras, so that leap days fall at
// the end of each year.
int64_t DaysSinceMarch0000(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2 ? 1 : 0;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // Months count from March as 0. For 30 December, month 9 gives (1377 + 2) / 5 = 275, so doy is
  // 304.
  int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe;
}

const int64_t kEpoch = DaysSinceMarch0000(1899, 12, 30);

void CivilFromDay(int64_t day, CivilDateTime* out) {
  int64_t n = day + kEpoch;
  int64_t era = (n >= 0 ? n : n - 146096) / 146097;
  int64_t doe = n - era * 146097;
  // Without the leap-day corrections the era's last day, 146096, would give year 400 instead of
  // 399.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  out->day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  out->month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  out->year = yoe + era * 400 + (out->month <= 2 ? 1 : 0);
}

}  // namespace

int64_t JetDayFromCivil(int64_t year, int month, int day) {
  return DaysSinceMarch0000(year, month, day) - kEpoch;
}

JetDaySecond SplitJetDate(double days) {
  // Truncated and rounded without calls to trunc and llround (export splits
  // every date): below 2^52 the conversion truncates as trunc does, and the
  // seconds x are below 86400, where x - trunc(x) is exact, so adding one
  // from a half up rounds as llround does.
  double whole = 0;
  int64_t day = 0;
  if (std::fabs(days) < 0x1p52) {
    day = static_cast<int64_t>(days);
    whole = static_cast<double>(day);
  } else {
    whole = std::trunc(days);
    day = static_cast<int64_t>(whole);
  }
  const double x = std::fabs(days - whole) * 86400.0;
  int64_t seconds = 0;
  if (x >= 0 && x < 86400.0) {
    seconds = static_cast<int64_t>(x);
    if (x - static_cast<double>(seconds) >= 0.5) ++seconds;
  } else {
    seconds = std::llround(x);
  }
  if (seconds >= 86400) {  // rounded up to midnight: the next calendar day
    seconds -= 86400;
    ++day;
  }
  return JetDaySecond{day, static_cast<int>(seconds)};
}

CivilDateTime CivilFromJetDay(int64_t day) {
  CivilDateTime out;
  CivilFromDay(day, &out);
  return out;
}

CivilDateTime CivilFromJetDate(double days) {
  const JetDaySecond split = SplitJetDate(days);
  CivilDateTime out = CivilFromJetDay(split.day);
  out.hour = split.second / 3600;
  out.minute = split.second / 60 % 60;
  out.second = split.second % 60;
  return out;
}

// Before day 0 the time is subtracted: day -1 at 0.25 gives -1.25, while -0.75 would read back as
// day 0 at 18:00.
double JetDateFromDayAndTime(int64_t day, double time_of_day) {
  double d = static_cast<double>(day);
  return day >= 0 ? d + time_of_day : d - time_of_day;
}

double JetDateNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  int64_t day = JetDayFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return JetDateFromDayAndTime(day,
                               (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) / 86400.0);
}

}  // namespace jet
