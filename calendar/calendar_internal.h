// Helpers shared by the calendar library's files.  Everything here has
// internal linkage: the names are generic and the library is linked into
// modules beside other code.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "calendar/interval.h"
#include "runtime/startup.h"
#include "runtime/strings.h"
#include "zok/date.h"
#include "zok/log.h"

namespace {

// The host's ordinary missing value.
inline double cal_missing() { return v_global_gcb_anchor->missing[static_cast<unsigned char>('.')]; }

inline bool cal_is_missing(double x) { return wzmis(x) != 0; }

// Letter of a missing value: the sixth byte of its bit pattern, as a signed
// byte b, is -1 for '_', -2 for '.' and otherwise 62 - b.  0 for a value that
// is not missing.
inline char cal_missing_letter(double x) {
  if (!cal_is_missing(x)) return 0;
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const auto b = static_cast<int8_t>(static_cast<uint8_t>(bits >> 40));
  if (b == -1) return '_';
  if (b == -2) return '.';
  return static_cast<char>(62 - b);
}

// Division and remainder rounded toward minus infinity; d > 0.
inline int64_t floordiv(int64_t a, int64_t d) {
  const int64_t q = a / d;
  return (a % d != 0 && a < 0) ? q - 1 : q;
}
inline int64_t floormod(int64_t a, int64_t d) { return a - d * floordiv(a, d); }

inline bool cal_is_custom(int kind) { return kind >= ZINT_CUSTOM; }
inline bool cal_is_time_kind(int kind) {
  return kind == ZINT_SECOND || kind == ZINT_MINUTE || kind == ZINT_HOUR;
}
// Dates the interval arithmetic accepts and returns.  The upper end lies
// beyond the host's last date: day-based arithmetic needs no host service,
// and month-based arithmetic fails there when the host cannot split a date.
inline constexpr int64_t CAL_DATE_FIRST = -138061;  // 1 January 1582
inline constexpr int64_t CAL_DATE_LAST = 6589335;
inline bool cal_valid_date(double d) { return d >= CAL_DATE_FIRST && d <= CAL_DATE_LAST; }
inline bool cal_valid_year(int64_t y) { return y >= HOST_YEAR_FIRST && y <= HOST_YEAR_LAST; }

// The longest interval name.
inline constexpr int CAL_NAME_MAX = 21;

// Parses the interval name `name`, with "DT" before it when dt, into out:
// how a date kind's name becomes its datetime twin.  false when the name is
// too long or does not parse.
inline bool cal_parse_name(const char* name, bool dt, interval_record* out) {
  char text[CAL_NAME_MAX + 1];
  int n = 0;
  if (dt) {
    text[n++] = 'D';
    text[n++] = 'T';
  }
  const auto k = static_cast<int>(std::strlen(name));
  if (n + k > CAL_NAME_MAX) return false;
  std::memcpy(text + n, name, static_cast<size_t>(k));
  text[n + k] = 0;
  return zintstr(text, n + k, out) == ZINT_OK;
}

// ---- periods advancing and counting share ---------------------------------
// Advancing (advance.cpp) and counting (count.cpp) must see the same periods,
// so that counting to the result of an advance by n gives n: each takes the
// periods of a kind from here.

// The periods of a time kind (SECOND, MINUTE, HOUR) in seconds: each is len
// seconds long, and the boundaries lie where t + offset is a multiple of len,
// so that a shift of s units starts every period s - 1 units late.
struct cal_time_periods {
  double len;
  double offset;
};
// false for a record that does not count seconds, and for a kind that is not
// a time kind (then with an internal-error line naming `caller`).
inline bool cal_time_periods_of(const interval_record* r, const char* caller,
                                cal_time_periods* out) {
  if (r->unit != 's') return false;
  double u;
  switch (r->kind) {
    case ZINT_SECOND: u = 1; break;
    case ZINT_MINUTE: u = 60; break;
    case ZINT_HOUR: u = 3600; break;
    default:
      xebug("%s: bad intcode=%i", caller, static_cast<int>(r->kind));
      return false;
  }
  out->len = (r->multiplier > 1 ? r->multiplier : 1) * u;
  out->offset = r->shift_minus_one != 0 ? out->len - r->shift_minus_one * u : 0.0;
  return true;
}

// The periods of DAY, WEEK, WEEKV and any other day-based kind but WEEKDAY,
// for multiplier m and shift less one s1: each is len days long, and the
// boundaries lie where e + offset is a multiple of len.
struct cal_day_periods {
  int64_t len;
  int64_t offset;
};
inline cal_day_periods cal_day_periods_of(int kind, int64_t m, int64_t s1) {
  int64_t len = m, s = s1;
  // Day 0 is a Friday: weeks are counted from Sunday 27 December 1959
  // (WEEK) or Monday 28 December 1959 (WEEKV).
  if (kind == ZINT_WEEK) {
    len = 7 * m;
    s = s1 - 5;
  } else if (kind == ZINT_WEEKV) {
    len = 7 * m;
    s = s1 - 4;
  }
  return {len, s != 0 ? len - s : 0};
}

// How the periods of a date kind (DAY up to YEARV) are reckoned: in days
// (DAY, WEEK, WEEKV), in working days (WEEKDAY), in units of months (TENDAY
// up to the retail years) or in ISO years (YEARV).
enum class cal_reckoning { days, workdays, months, iso_years };
inline cal_reckoning cal_reckoning_of(int kind) {
  if (kind == ZINT_YEARV) return cal_reckoning::iso_years;
  if (kind > ZINT_WEEKV) return cal_reckoning::months;
  if (kind == ZINT_WEEKDAY) return cal_reckoning::workdays;
  return cal_reckoning::days;
}

// Kinds reckoned in months count whole units: thirds of a month for TENDAY
// (days 1-10, 11-20 and the rest), halves for SEMIMONTH (days 1-15 and the
// rest), months (retail months for the retail kinds) for the others.  The
// unit holding day `day` of month `month` (1-12) of `year`, counted from the
// first unit of 1960.
inline int64_t cal_month_unit(int kind, int64_t year, int month, int day) {
  const int64_t i = 12 * (year - 1960) + (month - 1);
  if (kind == ZINT_TENDAY) return 3 * i + (day > 10) + (day > 20);
  if (kind == ZINT_SEMIMONTH) return 2 * i + (day > 15);
  return i;
}
// Units in one period of multiplier 1; 0 for a kind not reckoned in months.
inline int64_t cal_month_units_per_period(int kind) {
  switch (kind) {
    case ZINT_TENDAY: case ZINT_SEMIMONTH: return 1;
    case ZINT_MONTH: case ZINT_R445MON: case ZINT_R454MON: case ZINT_R544MON: return 1;
    case ZINT_QTR: case ZINT_R445QTR: case ZINT_R454QTR: case ZINT_R544QTR: return 3;
    case ZINT_SEMIYEAR: return 6;
    case ZINT_YEAR: case ZINT_R445YR: case ZINT_R454YR: case ZINT_R544YR: return 12;
    default: return 0;
  }
}

// Retail calendar of a retail kind (445, 454, 544), or 0.
inline int cal_retail_calendar(int kind) {
  switch (kind) {
    case ZINT_R445MON: case ZINT_R445QTR: case ZINT_R445YR: return 445;
    case ZINT_R454MON: case ZINT_R454QTR: case ZINT_R454YR: return 454;
    case ZINT_R544MON: case ZINT_R544QTR: case ZINT_R544YR: return 544;
    default: return 0;
  }
}

// Weeks of the ISO year that lie before each retail month.
inline const int* cal_retail_table(int calendar) {
  static constexpr int t445[12] = {0, 4, 8, 13, 17, 21, 26, 30, 34, 39, 43, 47};
  static constexpr int t454[12] = {0, 4, 9, 13, 17, 22, 26, 30, 35, 39, 43, 48};
  static constexpr int t544[12] = {0, 5, 9, 13, 18, 22, 26, 31, 35, 39, 44, 48};
  switch (calendar) {
    case 445: return t445;
    case 454: return t454;
    case 544: return t544;
    default: return nullptr;
  }
}

// ---- working days --------------------------------------------------------
// Days are numbered so that floormod(e + 5, 7) is the weekday index, 0 =
// Sunday (day 0 is a Friday).  The working-day number of a day counts working
// days: within the week of days 7q+1 .. 7q+7 (Saturday .. Friday) it is
// W·q plus the working days among those up to and including the day, so the
// difference of two numbers is the number of working days between them, and a
// weekend day has the number of the last working day before it.
struct workweek {
  int64_t w;              // working days per week, 1..7
  int before[8];          // working days among the first r days after a Friday
  bool off[7];            // weekend flag by weekday index, 0 = Sunday
};

// false when the record names no working day at all.
inline bool cal_workweek(const interval_record* r, workweek* ww) {
  int w = 0;
  for (int j = 0; j < 7; ++j) {
    ww->off[j] = r->weekend[j] != 0;
    w += ww->off[j] ? 0 : 1;
  }
  if (w == 0) return false;
  ww->w = w;
  ww->before[0] = 0;
  for (int t = 1; t <= 7; ++t) ww->before[t] = ww->before[t - 1] + (ww->off[(t + 5) % 7] ? 0 : 1);
  return true;
}

inline int64_t cal_workday_number(const workweek& ww, int64_t e) {
  return ww.w * floordiv(e, 7) + ww.before[floormod(e, 7)];
}

// The working day whose number is k.
inline int64_t cal_workday_of(const workweek& ww, int64_t k) {
  const int64_t q = floordiv(k - 1, ww.w);
  const int64_t j = k - ww.w * q;  // 1..w
  int t = 1;
  while (t < 7 && ww.before[t] < j) ++t;
  return 7 * q + t;
}

}  // namespace
