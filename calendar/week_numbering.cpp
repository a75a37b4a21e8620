// Week numbering under three rules (Sunday weeks, Monday weeks, ISO 8601
// weeks), dates of ISO and Sunday-year weeks, and the retail calendars: ISO
// years cut into twelve months of whole weeks (4-4-5, 4-5-4 or 5-4-4 weeks in
// each quarter; the last month takes a 53rd week).
#include "calendar/calendar_internal.h"

namespace {

int leap01(int y) { return isLeapYear(y); }

// Sunday on or before a day: the beginning of its WEEK interval.
int64_t sunday_on_or_before(int64_t d) { return d - floormod(d + 5, 7); }

}  // namespace

int zidywdd(const char* descriptor, int, double* year, double* week, double* day, double date) {
  if (year) *year = -1;
  if (week) *week = -1;
  if (day) *day = -1;
  if (!year || !week || !day) return 1;
  int m, d, y;
  if (zidmdyd(&m, &d, &y, date) != 0) return 1;
  const int t = static_cast<int>(diff_actual(1, 1, y, m, d, y));  // day of the year from 0
  const int w = zwekday(date);                                    // 1 = Sunday
  *year = y;
  switch (descriptor ? *descriptor : 0) {
    case 'U':
      *week = static_cast<double>(t - w + 8) / 7.0;
      *day = w;
      break;
    case 'W':
      *week = static_cast<double>(t - ((w + 5) % 7) + 7) / 7.0;
      *day = w == 1 ? 7 : w - 1;
      break;
    case 'V': {
      // Every dividend below is positive, so C division and remainder are the
      // truncating ones the rule is written with.
      const int e = t + 3 - ((t - w + 383) % 7);
      if (e < 0) {
        const int lp = leap01(y - 1);
        *year = y - 1;
        *week = (t + lp - ((t - w + lp + 748) % 7) + 368) / 7 + 1;
      } else {
        const int ly = leap01(y);
        const int r = t - ly - ((t - w - ly + 18) % 7) - 362;
        if (r >= 0) {
          *year = y + 1;
          *week = r / 7 + 1;
        } else {
          *week = e / 7 + 1;
        }
      }
      *day = w == 1 ? 7 : w - 1;
      break;
    }
    default:
      *day = (t + 2) % 7 + 1;
      break;
  }
  return 0;
}

double ziddywd(int year, int week, int day) {
  if (!cal_valid_year(year)) return cal_missing();
  const double d4 = ziddmdy(1, 4, year);
  if (cal_is_missing(d4)) return cal_missing();
  const int w = zwekday(d4);
  const int k = w == 1 ? 7 : w - 1;  // ISO weekday of 4 January
  return d4 - (k - 1) + 7.0 * (week - 1) + (day - 1);
}

double ziddywds(int year, int week, int day) {
  if (day < 1 || day > 7 || week < 1 || week > 53 || !cal_valid_year(year)) return cal_missing();
  const double d4 = ziddmdy(1, 4, year);
  if (cal_is_missing(d4)) return cal_missing();
  const int64_t b = sunday_on_or_before(static_cast<int64_t>(d4));
  const int64_t result = b + 7 * static_cast<int64_t>(week - 1) + (day - 1);
  if (week == 53) {
    // 4 January of the next year, counted without the host so that the last
    // year of the host's range has an answer too.
    const int64_t next = sunday_on_or_before(static_cast<int64_t>(d4) + 365 + isLeapYear(year));
    if (result > next) return cal_missing();
  }
  return static_cast<double>(result);
}

int zidmdydf(int* month, int* day, int* year, int calendar, double date) {
  if (!month || !day || !year) return 1;
  if (calendar == 0) return zidmdyd(month, day, year, date);
  double iy, iw, id;
  if (zidywdd("V", 1, &iy, &iw, &id, date) != 0) return 1;
  *year = static_cast<int>(iy);
  const int* table = cal_retail_table(calendar);
  if (!table) return -2;
  const int week = static_cast<int>(iw);
  int m = 12;
  for (int i = 1; i <= 11; ++i)
    if (table[i] >= week) {
      m = i;
      break;
    }
  *month = m;
  *day = (week - table[m - 1] - 1) * 7 + static_cast<int>(id);
  return 0;
}
