// Counting interval boundaries: zintck2(record, a, b) is the number of
// intervals from the one containing a to the one containing b, negative when
// b lies in an earlier interval.  Each step mirrors the advancing step of the
// same kind, so that counting to the result of an advance by n gives n.
#include <cmath>

#include "calendar/calendar_internal.h"
#include "calendar/custom.h"
#include "zok/log.h"

namespace {

// Larger values cannot be told apart from their neighbours after scaling.
constexpr double kLargest = 1.3407807929942597e152;

double timeck(const interval_record* r, double a, double b) {
  cal_time_periods p;
  if (!cal_time_periods_of(r, "zintck2", &p)) return cal_missing();
  if (p.len == 1) return b - a;
  return std::floor((b + p.offset) / p.len) - std::floor((a + p.offset) / p.len);
}

int64_t daybase(int kind, int64_t m, int64_t s1, int64_t a, int64_t b) {
  const cal_day_periods p = cal_day_periods_of(kind, m, s1);
  if (p.len == 1) return b - a;
  return floordiv(b + p.offset, p.len) - floordiv(a + p.offset, p.len);
}

// A weekend day carries the number of the last working day before it, so the
// numbers already stand for the days moved back to a working day.
bool weekday(const interval_record* r, int64_t m, int64_t s1, int64_t a, int64_t b, int64_t* out) {
  workweek ww;
  if (!cal_workweek(r, &ww)) return false;
  const int64_t ka = cal_workday_number(ww, a);
  const int64_t kb = cal_workday_number(ww, b);
  if (m == 1) {
    *out = kb - ka;
    return true;
  }
  const int64_t o = s1 != 0 ? m - s1 : 0;
  *out = floordiv(kb + o, m) - floordiv(ka + o, m);
  return true;
}

bool yearbase(int kind, int64_t m, int64_t s1, int64_t a, int64_t b, int64_t* out) {
  const int calendar = cal_retail_calendar(kind);
  int ma, da, ya, mb, db, yb;
  if (zidmdydf(&ma, &da, &ya, calendar, static_cast<double>(a)) != 0 ||
      zidmdydf(&mb, &db, &yb, calendar, static_cast<double>(b)) != 0)
    return false;
  const int64_t len = cal_month_units_per_period(kind) * m;
  if (len == 0) {
    xebug("zintck2: invalid intcode=%i", kind);
    return false;
  }
  const int64_t ia = cal_month_unit(kind, ya, ma, da);
  const int64_t ib = cal_month_unit(kind, yb, mb, db);
  if (len == 1) {
    *out = ib - ia;
    return true;
  }
  const int64_t o = s1 != 0 ? len - s1 : 0;
  *out = floordiv(ib + o, len) - floordiv(ia + o, len);
  return true;
}

// Every ISO year counts as 52 weeks: a 53rd week belongs with the 52nd.
bool isobase(int kind, int64_t m, int64_t s1, int64_t a, int64_t b, int64_t* out) {
  double ya, wa, da, yb, wb, db;
  if (zidywdd("V", 1, &ya, &wa, &da, static_cast<double>(a)) != 0 ||
      zidywdd("V", 1, &yb, &wb, &db, static_cast<double>(b)) != 0)
    return false;
  if (kind != ZINT_YEARV) {
    xebug("zintck2: invalid intcode=%i", kind);
    return false;
  }
  const int64_t weeka = wa > 52 ? 52 : static_cast<int64_t>(wa);
  const int64_t weekb = wb > 52 ? 52 : static_cast<int64_t>(wb);
  const int64_t ia = 52 * (static_cast<int64_t>(ya) - 1960) + (weeka - 1);
  const int64_t ib = 52 * (static_cast<int64_t>(yb) - 1960) + (weekb - 1);
  const int64_t len = 52 * m;
  const int64_t o = s1 != 0 ? len - s1 : 0;
  *out = floordiv(ib + o, len) - floordiv(ia + o, len);
  return true;
}

double dateck(const interval_record* r, double a, double b) {
  if (r->unit == 's') {
    a = std::floor(a / 86400.0);
    b = std::floor(b / 86400.0);
  } else if (r->unit != 'd') {
    return cal_missing();
  }
  if (!cal_valid_date(a) || !cal_valid_date(b)) return cal_missing();
  const int64_t m = r->multiplier > 1 ? r->multiplier : 1;
  const int64_t s1 = r->shift_minus_one;
  const auto ai = static_cast<int64_t>(a);
  const auto bi = static_cast<int64_t>(b);
  int64_t out = 0;
  bool ok = true;
  switch (cal_reckoning_of(r->kind)) {
    case cal_reckoning::days: out = daybase(r->kind, m, s1, ai, bi); break;
    case cal_reckoning::workdays: ok = weekday(r, m, s1, ai, bi, &out); break;
    case cal_reckoning::months: ok = yearbase(r->kind, m, s1, ai, bi, &out); break;
    case cal_reckoning::iso_years: ok = isobase(r->kind, m, s1, ai, bi, &out); break;
  }
  return ok ? static_cast<double>(out) : cal_missing();
}

// A value as counting takes it: false when it gives no count.
bool take_value(bool custom, double* v) {
  if (cal_is_missing(*v)) {
    const char c = cal_missing_letter(*v);
    return custom && (c == 'M' || c == 'I');
  }
  if (!(std::fabs(*v) <= kLargest)) return false;
  *v = std::floor(*v);
  return true;
}

}  // namespace

double zintck2(const interval_record* record, double a, double b) {
  if (!record) return cal_missing();
  const bool custom = cal_is_custom(record->kind);
  if (!take_value(custom, &a) || !take_value(custom, &b)) return cal_missing();

  if (record->kind == ZINT_OBS) {
    if (record->unit != 'o') return cal_missing();
    const double m = record->multiplier > 1 ? record->multiplier : 1;
    return std::floor(b / m) - std::floor(a / m);
  }
  if (custom) return customINTCK(record, a, b);
  if (record->kind >= ZINT_DAY) return dateck(record, a, b);
  if (record->unit == 'd') {
    interval_record seconds = *record;
    seconds.unit = 's';
    return timeck(&seconds, a * 86400.0, b * 86400.0);
  }
  return timeck(record, a, b);
}
