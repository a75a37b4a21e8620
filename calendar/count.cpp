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
  if (r->unit != 's') return cal_missing();
  double u;
  switch (r->kind) {
    case ZINT_SECOND: u = 1; break;
    case ZINT_MINUTE: u = 60; break;
    case ZINT_HOUR: u = 3600; break;
    default:
      xebug("zintck2: bad intcode=%i", static_cast<int>(r->kind));
      return cal_missing();
  }
  const double len = (r->multiplier > 1 ? r->multiplier : 1) * u;
  if (len == 1) return b - a;
  const double o = r->shift_minus_one != 0 ? len - r->shift_minus_one * u : 0.0;
  return std::floor((b + o) / len) - std::floor((a + o) / len);
}

int64_t daybase(int kind, int64_t m, int64_t s1, int64_t a, int64_t b) {
  int64_t len = m, s = s1;
  if (kind == ZINT_WEEK) {
    len = 7 * m;
    s = s1 - 5;
  } else if (kind == ZINT_WEEKV) {
    len = 7 * m;
    s = s1 - 4;
  }
  if (len == 1) return b - a;
  const int64_t o = s != 0 ? len - s : 0;
  return floordiv(b + o, len) - floordiv(a + o, len);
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
  int64_t ia = 12 * (static_cast<int64_t>(ya) - 1960) + (ma - 1);
  int64_t ib = 12 * (static_cast<int64_t>(yb) - 1960) + (mb - 1);
  int64_t len;
  switch (kind) {
    case ZINT_TENDAY:
      ia = 3 * ia + (da > 10) + (da > 20);
      ib = 3 * ib + (db > 10) + (db > 20);
      len = m;
      break;
    case ZINT_SEMIMONTH:
      ia = 2 * ia + (da > 15);
      ib = 2 * ib + (db > 15);
      len = m;
      break;
    case ZINT_MONTH: case ZINT_R445MON: case ZINT_R454MON: case ZINT_R544MON: len = m; break;
    case ZINT_QTR: case ZINT_R445QTR: case ZINT_R454QTR: case ZINT_R544QTR: len = 3 * m; break;
    case ZINT_SEMIYEAR: len = 6 * m; break;
    case ZINT_YEAR: case ZINT_R445YR: case ZINT_R454YR: case ZINT_R544YR: len = 12 * m; break;
    default:
      xebug("zintck2: invalid intcode=%i", kind);
      return false;
  }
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
  if (r->kind == ZINT_YEARV)
    ok = isobase(r->kind, m, s1, ai, bi, &out);
  else if (r->kind > ZINT_WEEKV)
    ok = yearbase(r->kind, m, s1, ai, bi, &out);
  else if (r->kind == ZINT_WEEKDAY)
    ok = weekday(r, m, s1, ai, bi, &out);
  else
    out = daybase(r->kind, m, s1, ai, bi);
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
