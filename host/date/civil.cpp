// Date splitting and building on the host's day count.
//
// The conversions between a day count and (year, month, day) follow
// H. Hinnant, "chrono-Compatible Low-Level Date Algorithms" (2013): the year
// is shifted to begin on 1 March so that the leap day comes last, and the
// 400-year era makes every step a closed form without loops.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "zok/date.h"
#include "zok/host.h"

namespace {

// Days from 1 January 1970 to 1 January 1960.
constexpr int64_t kEpochShift = -3653;

double dot_missing() { return host_missing_values[static_cast<unsigned char>('.')]; }

// Day count from 1 January 1970 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;                                     // [0, 399]
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;   // [0, 365]
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;             // [0, 146096]
  return era * 146097 + doe - 719468;
}

struct civil {
  int year, month, day;
};

civil civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;                                  // [0, 146096]
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);           // [0, 365]
  const int64_t mp = (5 * doy + 2) / 153;                                // [0, 11]
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {static_cast<int>(yoe + era * 400 + (m <= 2)), m, d};
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : len[m - 1];
}

// The whole day a date falls in, when the host handles it.
bool day_of(double date, int64_t* out) {
  if (host_is_missing(date) || !std::isfinite(date)) return false;
  const double f = std::floor(date);
  if (f < HOST_DATE_FIRST || f > HOST_DATE_LAST) return false;
  *out = static_cast<int64_t>(f);
  return true;
}

}  // namespace

int zidmdyd(int* month, int* day, int* year, double date) {
  if (!month || !day || !year) return 2;
  int64_t z;
  if (!day_of(date, &z)) return 1;
  const civil c = civil_from_days(z + kEpochShift);
  *month = c.month;
  *day = c.day;
  *year = c.year;
  return 0;
}

double ziddmdy(int month, int day, int year) {
  if (year < HOST_YEAR_FIRST || year > HOST_YEAR_LAST || month < 1 || month > 12 || day < 1 ||
      day > days_in_month(year, month))
    return dot_missing();
  return static_cast<double>(days_from_civil(year, month, day) - kEpochShift);
}

double zmdy(double month, double day, double year) {
  const double parts[3] = {month, day, year};
  for (double p : parts)
    if (host_is_missing(p) || !std::isfinite(p) || p != std::floor(p) || std::fabs(p) > 1e6)
      return dot_missing();
  return ziddmdy(static_cast<int>(month), static_cast<int>(day), static_cast<int>(year));
}

int zwekday(double date) {
  int64_t z;
  if (!day_of(date, &z)) return 0;
  // Day 0 is a Friday, the sixth day of a week that begins on Sunday.
  const int64_t r = ((z + 5) % 7 + 7) % 7;  // 0 = Sunday
  return static_cast<int>(r) + 1;
}

int zyear(double date) {
  int64_t z;
  if (!day_of(date, &z)) return 0;
  return civil_from_days(z + kEpochShift).year;
}

double ztimprt(double datetime) {
  if (host_is_missing(datetime)) return datetime;
  if (!std::isfinite(datetime)) return dot_missing();
  double t = datetime - 86400.0 * std::floor(datetime / 86400.0);
  // Rounding can leave a tiny negative value as exactly 86400.
  if (t >= 86400.0 || t < 0.0) t = 0.0;
  return t;
}
