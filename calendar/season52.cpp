// Season-aware advancing and counting.  A Sunday-week year (it begins on the
// Sunday on or before 4 January) or an ISO year has 52 or 53 weeks; to give a
// weekly series a fixed number of seasons per year, a year of 52 week seasons
// folds its 53rd week into a neighbouring season, and a year asked to hold 53
// seasons keeps them all.  Every other interval advances and counts as
// zintnx2 and zintck2 do.
//
// The week rules work on dates; a datetime season record (unit "s") is taken
// to its day and the result brought back to seconds.
#include <cmath>
#include <cstring>

#include "calendar/calendar_internal.h"

namespace {

constexpr double kDay = 86400.0;

interval_record plain_week() {
  interval_record w;
  zintic(ZINT_WEEK, &w);
  return w;
}

// Seconds per unit of the record's values: 86400 for datetimes, else 1.
double scale_of(const interval_record* r) { return r->unit == 's' ? kDay : 1.0; }

// The day a value falls in, or false when it is no date the host can place.
bool day_of(double v, double scale, double* day) {
  if (cal_is_missing(v) || !std::isfinite(v)) return false;
  const double d = std::floor(v / scale);
  if (!cal_valid_date(d)) return false;
  *day = d;
  return true;
}

// The season record's cycle kind and season count: its own cycle and count,
// or those zintsea2 gives when it has none (a requested count passes on).
void season_context(const interval_season_record* season, double value, int* cycle_kind,
                    int32_t* k) {
  *k = season->nseasons;
  if (season->cycle) {
    *cycle_kind = season->cycle->interval.kind;
    if (*k == 0) {
      interval_record scratch;
      zintsea2(season, &scratch, k, value);
    }
    return;
  }
  interval_record scratch;
  std::memset(&scratch, 0, sizeof scratch);
  zintsea2(season, &scratch, k, value);
  *cycle_kind = scratch.kind;
}

// The cycle record itself (for WEEKV in YEARV, whose cycle is advanced).
bool season_cycle(const interval_season_record* season, double value, interval_record* cycle) {
  if (season->cycle) {
    *cycle = season->cycle->interval;
    return true;
  }
  int32_t k = season->nseasons;
  return zintsea2(season, cycle, &k, value) == 0;
}

// Seasons of the WEEK season record `other` (its own count, else the default).
int32_t week_seasons(const interval_season_record* other, double value) {
  int32_t k = other->nseasons;
  if (k == 0) {
    interval_record scratch;
    zintsea2(other, &scratch, &k, value);
  }
  return k;
}

bool more_than_52_weeks(int64_t year, double until) {
  if (year < HOST_YEAR_FIRST || year > HOST_YEAR_LAST) return false;
  const interval_record w = plain_week();
  const double c = zintck2(&w, ziddywds(static_cast<int>(year), 1, 1), until);
  return !cal_is_missing(c) && c > 52;
}

double year_start(int64_t year) {
  if (year < HOST_YEAR_FIRST || year > HOST_YEAR_LAST) return cal_missing();
  return ziddywds(static_cast<int>(year), 1, 1);
}

// n as a count of whole steps, or false when it cannot move a date.
bool steps(double n, int64_t* out) {
  if (cal_is_missing(n) || !(std::fabs(n) <= 1e7)) return false;
  *out = static_cast<int64_t>(std::floor(n + 1e-12));
  return true;
}

// WEEK in YEAR with k <= 52 seasons of m weeks each.
double week_in_year_nx(const interval_season_record* season, int32_t k, double value, double n) {
  const interval_record* r = &season->interval;
  const double scale = scale_of(r);
  double day;
  int64_t nn;
  if (!day_of(value, scale, &day) || !steps(n, &nn)) return cal_missing();
  double y, w, d;
  if (zidywdds(1, &y, &w, &d, day) != 0) return cal_missing();
  const int64_t m = r->multiplier > 1 ? r->multiplier : 1;
  // The season of the week within its year: a season of m weeks holds m
  // week numbers.
  const int64_t o = floordiv(static_cast<int64_t>(w) - 1, m) + nn;
  const int64_t q = floordiv(o, k);
  const int64_t rem = o - k * q;
  const int64_t a = static_cast<int64_t>(y) + q;
  const double g = year_start(a);
  if (cal_is_missing(g)) return cal_missing();
  if (rem != 0) return zintnx3(r, "S", nullptr, g * scale, static_cast<double>(rem));
  // The first season of a year opens with the 53rd week of a long year before.
  const double first = more_than_52_weeks(a - 1, g) ? g - 7 : g;
  return first * scale;
}

// WEEKV in YEARV.
double weekv_in_yearv_nx(const interval_season_record* season, int32_t k, double value, double n) {
  const interval_record* r = &season->interval;
  interval_record cycle;
  int64_t nn;
  if (!season_cycle(season, value, &cycle) || !steps(n, &nn)) return cal_missing();
  double b = zintnx2(&cycle, value, 0);
  double t = zintck3(r, b, value);
  if (cal_is_missing(b) || cal_is_missing(t)) return cal_missing();
  if (t >= k) t -= 1;
  const int64_t o = static_cast<int64_t>(t) + nn;
  const int64_t q = floordiv(o, k);
  const int64_t rem = o - k * q;
  if (q != 0) b = zintnx2(&cycle, value, static_cast<double>(q));
  if (cal_is_missing(b)) return cal_missing();
  return zintnx3(r, "S", nullptr, b, static_cast<double>(rem));
}

// YEAR whose seasons are the weeks of `other`.
double year_of_weeks_nx(const interval_season_record* season,
                        const interval_season_record* other, double value, double n) {
  const interval_record* r = &season->interval;
  const double scale = scale_of(r);
  double day;
  int64_t nn;
  if (!day_of(value, scale, &day) || !steps(n, &nn)) return cal_missing();
  const int32_t k = week_seasons(other, value);
  int year = 0;
  double next;
  const double s = zintyrse(&year, &next, day);
  if (cal_is_missing(s)) return cal_missing();
  int64_t y = year;
  double t = 0;
  if (k < 53) {
    const interval_record w = plain_week();
    t = zintck2(&w, s, day);
    if (cal_is_missing(t)) return cal_missing();
    if (t >= 52) ++y;
  }
  double candidate;
  if (nn == 0 && t < 52) {
    candidate = s;
    y = year;
  } else {
    const int64_t m = r->multiplier > 1 ? r->multiplier : 1;
    y += nn * m;
    candidate = year_start(y);
    if (cal_is_missing(candidate)) return cal_missing();
  }
  if (k < 53 && more_than_52_weeks(y - 1, candidate)) candidate -= 7;
  return candidate * scale;
}

bool is_week_in_year(const interval_season_record* season, int cycle_kind) {
  return season->interval.kind == ZINT_WEEK && cycle_kind == ZINT_YEAR;
}
bool is_weekv_in_yearv(const interval_season_record* season, int cycle_kind) {
  return season->interval.kind == ZINT_WEEKV && cycle_kind == ZINT_YEARV;
}
bool is_year_of_weeks(const interval_season_record* season, const interval_season_record* other) {
  return season->interval.kind == ZINT_YEAR && other && other->interval.kind == ZINT_WEEK;
}

// ((y1 - y0) 52 + (w1 - w0)) / m from the year and week of two dates.
double weeks_between(double y0, double w0, double y1, double w1, int32_t m) {
  return ((y1 - y0) * 52 + (w1 - w0)) / (m > 1 ? m : 1);
}

}  // namespace

double zintyrse(int* year, double* next, double value) {
  if (year) *year = 0;
  if (next) *next = cal_missing();
  const int y = zyear(value);
  if (y == 0) return cal_missing();
  const double s = ziddywds(y, 1, 1);
  if (cal_is_missing(s)) return cal_missing();
  if (value < s) {
    const double b = year_start(static_cast<int64_t>(y) - 1);
    if (cal_is_missing(b)) return cal_missing();
    if (year) *year = y - 1;
    if (next) *next = s;
    return b;
  }
  const double n1 = year_start(static_cast<int64_t>(y) + 1);
  if (!cal_is_missing(n1) && n1 <= value) {
    if (year) *year = y + 1;
    if (next) *next = year_start(static_cast<int64_t>(y) + 2);
    return n1;
  }
  if (year) *year = y;
  if (next) *next = n1;
  return s;
}

int zidywdds(int mode, double* year, double* week, double* day, double value) {
  if (year) *year = cal_missing();
  if (week) *week = cal_missing();
  if (day) *day = cal_missing();
  if (!year || !week || !day) return 1;
  int y = 0;
  double next;
  const double b = zintyrse(&y, &next, value);
  if (cal_is_missing(b)) return 1;
  const interval_record w = plain_week();
  const double c = zintck2(&w, b, value);
  if (cal_is_missing(c)) return 1;
  double wk = c + 1;
  double yr = y;
  if (wk > 52) {
    if (mode == 1) {
      wk = 1;
      yr += 1;
    } else if (mode == 52) {
      wk = 52;
    }
  }
  *year = yr;
  *week = wk;
  *day = static_cast<double>(floormod(static_cast<int64_t>(std::trunc(value - b)), 7) + 1);
  return 0;
}

double zintck3(const interval_record* record, double a, double b) {
  if (!record) return cal_missing();
  const double c = zintck2(record, a, b);
  if (cal_is_missing(c)) return cal_missing();
  const double at_c = zintnx3(record, "S", nullptr, a, c);
  if (!cal_is_missing(at_c) && at_c <= b) return c;
  const double at_c1 = zintnx3(record, "S", nullptr, a, c - 1);
  if (!cal_is_missing(at_c1) && at_c1 <= b) return c - 1;
  return cal_missing();
}

double zintnx_seas(const interval_season_record* season, const interval_season_record* other,
                   double value, double n) {
  if (!season) return cal_missing();
  const interval_record* r = &season->interval;
  if (r->kind == ZINT_WEEK || r->kind == ZINT_WEEKV) {
    int cycle_kind = 0;
    int32_t k = 0;
    season_context(season, value, &cycle_kind, &k);
    if (k >= 1 && is_week_in_year(season, cycle_kind))
      return k <= 52 ? week_in_year_nx(season, k, value, n) : zintnx2(r, value, n);
    if (k >= 1 && is_weekv_in_yearv(season, cycle_kind)) return weekv_in_yearv_nx(season, k, value, n);
  } else if (is_year_of_weeks(season, other)) {
    return year_of_weeks_nx(season, other, value, n);
  }
  return zintnx2(r, value, n);
}

double zintck_seas(const interval_season_record* season, const interval_season_record* other,
                   double a, double b) {
  if (!season) return cal_missing();
  const interval_record* r = &season->interval;
  const double scale = scale_of(r);
  if (r->kind == ZINT_WEEK || r->kind == ZINT_WEEKV) {
    int cycle_kind = 0;
    int32_t k = 0;
    season_context(season, a, &cycle_kind, &k);
    const bool week = k >= 1 && is_week_in_year(season, cycle_kind);
    const bool weekv = k >= 1 && is_weekv_in_yearv(season, cycle_kind);
    if (week || weekv) {
      if (k > 52) {
        const double c = zintck2(r, a, b);
        return cal_is_missing(c) ? c : std::trunc(c);
      }
      double da, db, y0, w0, y1, w1, d;
      if (!day_of(a, scale, &da) || !day_of(b, scale, &db)) return cal_missing();
      const int rc = week ? zidywdds(1, &y0, &w0, &d, da) | zidywdds(1, &y1, &w1, &d, db)
                          : zidywdd("V", 1, &y0, &w0, &d, da) | zidywdd("V", 1, &y1, &w1, &d, db);
      if (rc != 0) return cal_missing();
      return weeks_between(y0, w0, y1, w1, r->multiplier);
    }
  } else if (is_year_of_weeks(season, other)) {
    // The week record is not changed: its count goes into a copy.
    interval_season_record weeks = *other;
    weeks.nseasons = week_seasons(other, a);
    const double b0 = zintnx_seas(season, &weeks, a, 0);
    const double b1 = zintnx_seas(season, &weeks, b, 0);
    double d0, d1;
    if (!day_of(b0, scale, &d0) || !day_of(b1, scale, &d1)) return cal_missing();
    const int mode = weeks.nseasons <= 52 ? 1 : weeks.nseasons;
    double y0, y1, w, d;
    if (zidywdds(mode, &y0, &w, &d, d0) != 0 || zidywdds(mode, &y1, &w, &d, d1) != 0)
      return cal_missing();
    return (y1 - y0) / (r->multiplier > 1 ? r->multiplier : 1);
  }
  return zintck2(r, a, b);
}
