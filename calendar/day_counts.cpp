// Day-count conventions on dates given as month, day and year: actual days,
// actual/actual (days split by leap and common years) and 30/360 with the
// end-of-February adjustments.
#include <utility>

#include "calendar/calendar_internal.h"

namespace {

// Leap years from year 1 up to and including y, less those of the years
// before 1 when y is negative: only differences of it are used.
int64_t leap_years_through(int64_t y) { return floordiv(y, 4) - floordiv(y, 100) + floordiv(y, 400); }

}  // namespace

int isLeapYear(int year) { return ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0) ? 1 : 0; }

int lastDay(int year, int month) {
  switch (month) {
    case 4: case 6: case 9: case 11: return 30;
    case 2: return isLeapYear(year) ? 29 : 28;
    default: return 31;
  }
}

// A serial day number whose differences are exact day counts for Gregorian
// dates of positive years.  Months after February count 31 days each less a
// correction for the short months before them; January and February belong
// to the previous year's leap-day count.
int64_t dateOffset(int month, int day, int year) {
  const int64_t x = month > 2 ? year : static_cast<int64_t>(year) - 1;
  const int64_t s = month > 2 ? static_cast<int64_t>(0.4 * month + 2.3) : 0;
  return 365 * static_cast<int64_t>(year) + 31 * static_cast<int64_t>(month - 1) + day +
         static_cast<int64_t>(0.25 * static_cast<double>(x)) -
         static_cast<int64_t>(static_cast<double>(x) / 100.0) +
         static_cast<int64_t>(static_cast<double>(x) / 400.0) - s;
}

int64_t diff_actual(int month1, int day1, int year1, int month2, int day2, int year2) {
  return dateOffset(month2, day2, year2) - dateOffset(month1, day1, year1);
}

void diff_actact(int month1, int day1, int year1, int month2, int day2, int year2, int64_t* days,
                 double* years) {
  // A second date before the first counts the same days backwards.
  const bool reversed =
      diff_actual(month1, day1, year1, month2, day2, year2) < 0;
  if (reversed) {
    std::swap(month1, month2);
    std::swap(day1, day2);
    std::swap(year1, year2);
  }
  int64_t leap_share = 0, common_share = 0;
  if (year1 == year2) {
    const int64_t d = diff_actual(month1, day1, year1, month2, day2, year2);
    (isLeapYear(year1) ? leap_share : common_share) += d;
  } else {
    (isLeapYear(year1) ? leap_share : common_share) +=
        diff_actual(month1, day1, year1, 1, 1, year1 + 1);
    // Whole years strictly between, without a loop: the leap years among
    // them are counted from the leap-year totals.
    const int64_t between = static_cast<int64_t>(year2) - year1 - 1;
    if (between > 0) {
      const int64_t leaps =
          leap_years_through(static_cast<int64_t>(year2) - 1) - leap_years_through(year1);
      leap_share += 366 * leaps;
      common_share += 365 * (between - leaps);
    }
    (isLeapYear(year2) ? leap_share : common_share) +=
        diff_actual(1, 1, year2, month2, day2, year2);
  }
  int64_t total = leap_share + common_share;
  double frac = static_cast<double>(common_share) / 365.0 + static_cast<double>(leap_share) / 366.0;
  if (reversed) {
    total = -total;
    frac = -frac;
  }
  if (days) *days = total;
  if (years) *years = frac;
}

int64_t diff_30_360(int month1, int day1, int year1, int month2, int day2, int year2) {
  const bool feb_end1 = month1 == 2 && day1 == lastDay(year1, 2);
  const bool feb_end2 = month2 == 2 && day2 == lastDay(year2, 2);
  if (feb_end2 && feb_end1) day2 = 30;
  if (feb_end1) day1 = 30;
  if (day2 == 31 && (day1 == 30 || day1 == 31)) day2 = 30;
  if (day1 == 31) day1 = 30;
  return 360 * (static_cast<int64_t>(year2) - year1) + 30 * (static_cast<int64_t>(month2) - month1) +
         (static_cast<int64_t>(day2) - day1);
}
