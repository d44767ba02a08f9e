// Text forms of numbers, dates and Yes/No values, the same in every locale.
//
// The program never reads the user's regional settings: numbers use '.' as
// the decimal point and no thousands separator; dates are read as ISO
// yyyy-mm-dd, y/m/d, or Jet's m/d/y order (the order Jet gives #...# literals
// whatever the locale), each with an optional time h:mm[:ss] [AM|PM]; dates
// are written as ISO yyyy-mm-dd[ hh:mm:ss]. Dates are DateTime days (since
// 1899-12-30, time of day as the fraction, with Jet's rule that a negative
// day number keeps a positive time: -1.25 is 1899-12-29 06:00).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace jet::sql {

// "[+|-]digits[.digits][e[+|-]digits]", blanks around allowed; also ".5".
[[nodiscard]] bool ParseNumberText(std::string_view text, double* out);
// True when the text is a number written without '.' or exponent.
bool IsIntegerText(std::string_view text);

// Dates from 100-01-01 to 9999-12-31; a time alone gives day 0; two-digit
// years 00-29 are 2000-2029 and 30-99 are 1930-1999, as in Jet 3.5.
[[nodiscard]] bool ParseDateText(std::string_view text, double* days);

// Yes/No from "Yes", "No", "True", "False", "On", "Off" (any case) or a
// number (0 is No, anything else Yes).
[[nodiscard]] bool ParseBoolText(std::string_view text, bool* out);

std::string FormatDate(double days);         // 2026-12-18, 2026-12-18 10:30:00
std::string FormatDouble(double value);      // 15 significant digits: 0.1, 1E+20
std::string FormatSingle(float value);       // 7 significant digits
std::string FormatCurrency(int64_t scaled);  // 12.5, -0.0001

}  // namespace jet::sql
