// Advancing by intervals: zintnx2 (the beginning of the interval n intervals
// after the one containing a value), zintnx3 (its beginning, middle, end, or
// the same position within it) and zintshft (the default shift interval, the
// finer interval that measures positions inside an interval).
//
// Intervals with a multiplier are cycles counted from 1 January 1960 (from
// the Sunday or Monday before it for weeks); a shift s moves each beginning
// s-1 shift units later.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "calendar/calendar_internal.h"
#include "calendar/custom.h"
#include "zok/log.h"

namespace {

// Whole base units times |n| may not exceed this: the largest count that
// still leaves a date inside the double's exact integers.
constexpr int64_t kGuard = 9007199248151657;  // 2^53 - 6589335
constexpr double kTwo53 = 9007199254740992.0;

double timenx(const interval_record* r, double e, double n) {
  cal_time_periods p;
  if (!cal_time_periods_of(r, "zintnx2", &p)) return cal_missing();
  return (std::floor((e + p.offset) / p.len) + n) * p.len - p.offset;
}

// DAY, WEEK, WEEKV and any other day-based kind but WEEKDAY.
bool daybase(int kind, int64_t m, int64_t s1, int64_t e, int64_t n, int64_t* out) {
  const cal_day_periods p = cal_day_periods_of(kind, m, s1);
  if (n != 0 && p.len > kGuard / (n < 0 ? -n : n)) return false;
  if (p.len == 1) {
    *out = e + n;
    return true;
  }
  *out = n * p.len + p.len * floordiv(e + p.offset, p.len) - p.offset;
  return true;
}

// Working days.  Stepping back to the last working day, to the first day of
// a group and forward by n working days are all moves between working-day
// numbers, so each is done in one step.
bool weekday(const interval_record* r, int64_t m, int64_t s1, int64_t e, int64_t n, int64_t* out) {
  workweek ww;
  if (!cal_workweek(r, &ww)) return false;
  if (n != 0 && m > kGuard / (n < 0 ? -n : n)) return false;
  int64_t k = cal_workday_number(ww, e);  // also the number of the last working day <= e
  if (m > 1) {
    // Groups of m working days begin at numbers congruent to s1 modulo m.
    const int64_t o = s1 != 0 ? m - s1 : 0;
    k -= floormod(k + o, m);
    n *= m;
  }
  *out = cal_workday_of(ww, k + n);
  return true;
}

// Month-based kinds: TENDAY, SEMIMONTH, months, quarters, half years and
// years, the retail ones counted in retail months of ISO years.
bool yearbase(int kind, int64_t m, int64_t s1, int64_t e, int64_t n, int64_t* out) {
  const int calendar = cal_retail_calendar(kind);
  int month, day, year;
  const int rc = calendar != 0 ? zidmdydf(&month, &day, &year, calendar, static_cast<double>(e))
                               : zidmdyd(&month, &day, &year, static_cast<double>(e));
  if (rc != 0) return false;
  const int64_t len = cal_month_units_per_period(kind) * m;
  if (len == 0) {
    xebug("zintnx2: yearbase: bad intcode=%i", kind);
    return false;
  }
  const int64_t i = cal_month_unit(kind, year, month, day);
  // Units in a year, and the most days in one unit.
  int64_t per_year = 12, g = 31;
  if (kind == ZINT_TENDAY) {
    per_year = 36;
    g = 11;
  } else if (kind == ZINT_SEMIMONTH) {
    per_year = 24;
    g = 16;
  }
  const int64_t o = s1 != 0 ? len - s1 : 0;
  if (n != 0 && kGuard / (n < 0 ? -n : n) < g * len) return false;
  const int64_t t = len == 1 ? i + n : n * len - o + len * floordiv(i + o, len);
  const int64_t y = floordiv(t, per_year) + 1960;
  const int64_t u = floormod(t, per_year);
  int64_t mo = u + 1, dd = 1;
  if (kind == ZINT_TENDAY) {
    mo = u / 3 + 1;
    dd = 1 + 10 * (u % 3);
  } else if (kind == ZINT_SEMIMONTH) {
    mo = u / 2 + 1;
    dd = u % 2 == 0 ? 1 : 16;
  }
  // Years the host cannot handle never reach it.
  if (!cal_valid_year(y)) return false;
  double result;
  if (calendar != 0)
    result = ziddywd(static_cast<int>(y), cal_retail_table(calendar)[mo - 1] + 1, 1);
  else
    result = ziddmdy(static_cast<int>(mo), static_cast<int>(dd), static_cast<int>(y));
  if (cal_is_missing(result)) return false;
  *out = static_cast<int64_t>(result);
  return true;
}

// YEARV: cycles of m ISO years counted from ISO 1960; the shift counts weeks.
bool isobase(int kind, int64_t m, int64_t s1, int64_t e, int64_t n, int64_t* out) {
  double iy, iw, id;
  if (zidywdd("V", 1, &iy, &iw, &id, static_cast<double>(e)) != 0) return false;
  if (kind != ZINT_YEARV) {
    xebug("zintnx2: isobase: bad intcode=%i", kind);
    return false;
  }
  const int64_t y = static_cast<int64_t>(iy);
  const int64_t w = static_cast<int64_t>(std::floor(iw + 1e-12));
  const int64_t k = floormod(y - 1960, m);
  const int64_t yo = s1 / 52;
  const int64_t wk = s1 % 52 + 1;
  int64_t start = y - k + yo;
  if (start > y || (start == y && wk > w)) start -= m;
  // More cycles than the host has years always leave its range; refusing
  // them first keeps n·m inside 64 bits.
  if (n > 10000 || n < -10000) return false;
  const int64_t target = start + n * m;
  if (!cal_valid_year(target)) return false;
  const double result = ziddywd(static_cast<int>(target), static_cast<int>(wk), 1);
  if (cal_is_missing(result)) return false;
  *out = static_cast<int64_t>(result);
  return true;
}

// The first day of the period n periods after the one holding day e.
bool advance_days(const interval_record* r, int64_t e, int64_t n, int64_t* out) {
  const int64_t m = r->multiplier > 1 ? r->multiplier : 1;
  const int64_t s1 = r->shift_minus_one;
  switch (cal_reckoning_of(r->kind)) {
    case cal_reckoning::days: return daybase(r->kind, m, s1, e, n, out);
    case cal_reckoning::workdays: return weekday(r, m, s1, e, n, out);
    case cal_reckoning::months: return yearbase(r->kind, m, s1, e, n, out);
    case cal_reckoning::iso_years: return isobase(r->kind, m, s1, e, n, out);
  }
  return false;
}

double datenx(const interval_record* r, double e, double n) {
  double scale;
  if (r->unit == 's') {
    e = std::floor(e / 86400.0);
    scale = 86400.0;
  } else if (r->unit == 'd') {
    scale = 1.0;
  } else {
    return cal_missing();
  }
  if (!cal_valid_date(e)) return cal_missing();
  int64_t out = 0;
  if (!advance_days(r, static_cast<int64_t>(e), static_cast<int64_t>(n), &out) ||
      out < CAL_DATE_FIRST || out > CAL_DATE_LAST)
    return cal_missing();
  return static_cast<double>(out) * scale;
}

// Parses a name known to be valid into out.
void parse_name(const char* name, interval_record* out) { zintstr(name, -1, out); }

// Appends the weekend digits and "W" of a WEEKDAY record with another weekend
// than Saturday and Sunday.
int weekend_suffix(const interval_record* r, char* out) {
  const bool standard = r->workdays == 5 && r->weekend[0] && r->weekend[6] && !r->weekend[1] &&
                        !r->weekend[2] && !r->weekend[3] && !r->weekend[4] && !r->weekend[5];
  if (standard) return 0;
  int n = 0;
  for (int d = 0; d < 7; ++d)
    if (r->weekend[d]) out[n++] = static_cast<char>('1' + d);
  out[n++] = 'W';
  return n;
}

}  // namespace

double zintnx2(const interval_record* record, double e, double n) {
  if (!record) return cal_missing();
  const bool custom = cal_is_custom(record->kind);
  bool passed_on = false;
  if (cal_is_missing(e)) {
    const char c = cal_missing_letter(e);
    if (!custom || (c != 'M' && c != 'I')) return cal_missing();
    passed_on = true;
  } else if (!std::isfinite(e)) {
    return cal_missing();
  }
  if (cal_is_missing(n) || !(std::fabs(n) <= kTwo53)) return cal_missing();
  if (!passed_on) e = std::floor(e + 1e-12);
  n = std::floor(n + 1e-12);

  if (record->kind == ZINT_OBS) {
    if (record->unit != 'o') return cal_missing();
    const double m = record->multiplier > 1 ? record->multiplier : 1;
    if (m == 1) return e + n;
    double r = m * std::floor(e / m) + m * n;
    if (record->shift_minus_one != 0) r += record->shift_minus_one;
    return r;
  }
  if (custom) return customINTNX(record, e, n);
  if (record->kind >= ZINT_DAY) return datenx(record, e, n);
  return timenx(record, e, n);
}

int zintshft(const interval_record* record, interval_record* out) {
  if (!out) return 2;
  if (!record) {
    std::memset(out, 0, sizeof *out);
    return 2;
  }
  if (cal_is_custom(record->kind)) {
    int len = record->name_length;
    if (len < 0) len = 0;
    if (len > 21) len = 21;
    char name[22];
    std::memcpy(name, record->name, static_cast<size_t>(len));
    zintstr(name, len, out);
    const bool plain = out->multiplier == 1 && out->shift_minus_one == 0;
    while (len > 0 && (name[len - 1] == '.' ||
                       (plain ? name[len - 1] == '1' : (name[len - 1] >= '0' && name[len - 1] <= '9'))))
      --len;
    if (len > 0) {
      interval_record base;
      if (zintstr(name, len, &base) == ZINT_OK) *out = base;
    }
    return 0;
  }

  const char* base;
  switch (record->kind) {
    case ZINT_NONE: parse_name("NONE", out); return 0;
    case ZINT_OBS: parse_name("OBS", out); return 0;
    case ZINT_SECOND: base = "SECOND"; break;
    case ZINT_MINUTE: base = "MINUTE"; break;
    case ZINT_HOUR: base = "HOUR"; break;
    case ZINT_DAY: case ZINT_WEEK: case ZINT_WEEKV: base = "DAY"; break;
    case ZINT_WEEKDAY: base = "WEEKDAY"; break;
    case ZINT_TENDAY: base = "TENDAY"; break;
    case ZINT_SEMIMONTH: base = "SEMIMONTH"; break;
    case ZINT_MONTH: case ZINT_QTR: case ZINT_SEMIYEAR: case ZINT_YEAR: base = "MONTH"; break;
    case ZINT_R445MON: case ZINT_R445QTR: case ZINT_R445YR: base = "R445MON"; break;
    case ZINT_R454MON: case ZINT_R454QTR: case ZINT_R454YR: base = "R454MON"; break;
    case ZINT_R544MON: case ZINT_R544QTR: case ZINT_R544YR: base = "R544MON"; break;
    case ZINT_YEARV: base = "WEEKV"; break;
    default:
      std::memset(out, 0, sizeof *out);
      return 2;
  }
  char name[32];
  int n = 0;
  if (record->unit == 's') {
    name[n++] = 'D';
    name[n++] = 'T';
  }
  const int k = static_cast<int>(std::strlen(base));
  std::memcpy(name + n, base, static_cast<size_t>(k));
  n += k;
  if (record->kind == ZINT_WEEKDAY) n += weekend_suffix(record, name + n);
  name[n] = 0;
  parse_name(name, out);
  return 0;
}

double zintnx3(const interval_record* record, const char* alignment, interval_record* shift_record,
               double e, double n) {
  if (!record || cal_is_missing(n)) return cal_missing();
  const bool custom = cal_is_custom(record->kind);
  const char align = alignment ? *alignment : 'B';
  const double b = zintnx2(record, e, n);
  if (cal_is_missing(b)) {
    if (!(custom && cal_missing_letter(b) == 'M')) return b;
    if (align == 'M') return cal_missing();
  }

  switch (align) {
    case 'E': {
      if (custom) return customINTNXE(record, e, n);
      const double next = zintnx2(record, e, n + 1);
      return cal_is_missing(next) ? next : next - 1;
    }
    case 'M': {
      const double end = custom ? customINTNXE(record, e, n) : zintnx2(record, b, 1) - 1;
      if (cal_is_missing(end) || !std::isfinite(end)) return cal_missing();
      return std::floor((b + end) * 0.5);
    }
    case 'S':
      break;
    default:
      return b;
  }

  switch (record->kind) {
    case 28: case 29: case 38: case 43: case 49: case 54: case 58:
      return b;
    default:
      if (custom) return b;
  }
  const double s0 = zintnx2(record, e, 0);
  interval_record shift;
  if (shift_record && shift_record->kind != 0) {
    shift = *shift_record;
  } else {
    zintshft(record, &shift);
    if (shift_record) *shift_record = shift;
  }
  const double k = zintck2(&shift, s0, e);
  const double k_start = zintnx2(&shift, s0, k);
  const double next = zintnx2(record, e, n + 1);
  const double shift_next = zintnx2(&shift, b, k + 1);
  double r = zintnx2(&shift, b, k);
  for (double v : {s0, k, k_start, next, shift_next, r})
    if (cal_is_missing(v)) return cal_missing();
  const double off = e - k_start;
  const double lim = next < shift_next ? next : shift_next;
  r += off;
  if (r >= lim) {
    // The target interval is shorter than the position: take its last unit.
    if (shift.kind < ZINT_DAY) {
      r = lim - 1;
    } else {
      const bool dt = record->unit == 's';
      const char* day_name = shift.kind == ZINT_WEEKDAY ? (dt ? "DTWEEKDAY" : "WEEKDAY")
                                                        : (dt ? "DTDAY" : "DAY");
      interval_record day;
      parse_name(day_name, &day);
      r = zintnx2(&day, lim, -1);
      if (cal_is_missing(r)) return cal_missing();
      if (dt) r += ztimprt(e);
    }
  }
  return r;
}
